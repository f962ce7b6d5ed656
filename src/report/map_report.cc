#include "report/map_report.h"

#include <array>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "exif_read/date_value.h"
#include "exif_read/exif_thumbnail.h"
#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "map/embedded_map_data.h"
#include "map/tile_source.h"
#include "report/embedded.h"
#include "report/text_forms.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// The page's fixed texts in one language.
struct Labels {
  const char* lang;
  const char* title;
  const char* dry_run_note;
  const char* summary;  // with {tagged} and {photos}
  const char* settings;
  const char* run;
  const char* photo_folder;
  const char* zone;
  const char* deviation;
  const char* tracks;
  const char* save_folder;
  const char* nothing_written;  // a dry run's save folder
  const char* none_written;     // that of a run that ended before it wrote, or chose, one
  const char* points;
  const char* points_drawn;
  const char* tagged;
  const char* not_tagged;
  const char* shooting_time;
  const char* utc;
  const char* offset;
  const char* position;
  const char* no_thumbnail;
  const char* no_position;
  const char* none;
  const char* by_hand;
  std::array<const char*, 10> groups;  // in the order of kGroupOrder
  const char* place;
  const char* camera;
  const char* clock;  // the camera clock's deviation, beside the camera
};

constexpr Labels kEnglish = {
    "en", "viva: geotagging report", "Dry run: no photo was written; \"tagged\" means would be tagged.",
    "{tagged} of {photos} photos tagged", "Settings", "Run", "Photo folder", "Time zone", "Camera clock deviation",
    "Track files", "Save folder", "nothing written (dry run)", "nothing written", "points", "drawn", "Tagged",
    "Not tagged", "Shooting time", "UTC", "offset", "Position", "no thumbnail", "position not drawable", "none",
    "given by hand",
    {"No shooting time", "Before the track", "After the track", "Not enclosed by track points",
     "Too far from the track", "GPS information complete", "Not placed", "Error",
     "No position or place name", "Camera clock not found"},
    "Place", "Camera", "clock"};

constexpr Labels kJapanese = {
    "ja", "viva: GPSタグ結合の結果", "試行のみ：写真には何も書き込んでいません（「結合」は結合される写真）。",
    "{photos} 個の写真のうち {tagged} 個に結合", "設定", "実行", "画像フォルダ", "タイムゾーン",
    "カメラ時計の進み(＋)遅れ(－)", "ソースファイル", "保存先", "書き込みなし（試行）", "書き込みなし", "点",
    "描画", "結合した写真", "結合しなかった写真", "撮影日時", "UTC", "時差", "位置", "サムネイルなし",
    "位置を描画できません", "なし", "手動で指定",
    {"撮影日時なし", "ログより前", "ログより後", "前後のログ点なし", "ログ点から遠すぎる",
     "GPS情報が揃っている", "保存できなかった", "エラー", "位置・地名なし", "カメラ時計のずれが不明"},
    "地名", "カメラ", "時計"};

// The groups of photos that were not tagged, in the order the page lists them.
int GroupOf(PhotoResult result) {
  switch (result) {
    case PhotoResult::kNoShootingTime: return 0;
    case PhotoResult::kBeforeTrack: return 1;
    case PhotoResult::kAfterTrack: return 2;
    case PhotoResult::kNotEnclosed: return 3;
    case PhotoResult::kTooFarFromTrack: return 4;
    case PhotoResult::kGpsComplete: return 5;
    // As the records name them: "not placed", whatever kept the tagged photo from its place.
    case PhotoResult::kNotPlaced:
    case PhotoResult::kExifTooLarge:
    case PhotoResult::kMakerDataWouldChange: return 6;
    case PhotoResult::kNoGpsPosition:
    case PhotoResult::kNoPlaceName: return 8;
    case PhotoResult::kClockNotFound: return 9;
    default: return 7;
  }
}

// The style sheet with its pictures as data URIs instead of files beside the page.
std::string LeafletStyle() {
  std::string css(embedded::kLeafletCss);
  const std::pair<const char*, std::string_view> pictures[] = {
      {"url(images/layers-2x.png)", embedded::kLayers2xPng},
      {"url(images/layers.png)", embedded::kLayersPng},
      {"url(images/marker-icon.png)", embedded::kMarkerIconPng},
  };
  for (const auto& [reference, png] : pictures) {
    const std::string data_uri =
        "url(data:image/png;base64," + Base64(std::vector<uint8_t>(png.begin(), png.end())) + ")";
    for (size_t at = css.find(reference); at != std::string::npos; at = css.find(reference, at))
      css.replace(at, std::string_view(reference).size(), data_uri);
  }
  return css;
}

constexpr char kPageStyle[] = R"(
body{font-family:system-ui,sans-serif;margin:0;color:#222}
header{padding:.6em 1em;background:#f4f4f4;border-bottom:1px solid #ccc}
h1{font-size:1.3em;margin:0}
h2{font-size:1.1em;margin:1em 0 .4em}
h3{font-size:1em;margin:.8em 0 .3em}
.note{color:#a33}
#map{height:62vh;min-height:320px;background:#b5d0dc}
main{padding:0 1em 2em}
ul.photos{list-style:none;padding:0;margin:0}
li.photo{display:flex;gap:.6em;align-items:center;padding:.3em;border-bottom:1px solid #eee}
li.photo.placed{cursor:pointer}
li.photo.placed:hover{background:#eef4ff}
li.photo img,.thumb-missing{width:80px;max-height:80px;object-fit:contain;flex:none}
.thumb-missing{font-size:.75em;color:#888;text-align:center}
.card .name{font-weight:bold;word-break:break-all}
.card .line{font-size:.85em;color:#444}
.card .reason{font-size:.85em;color:#a33;word-break:break-word}
table.settings{border-collapse:collapse;margin-bottom:.8em}
table.settings th{text-align:left;padding:.15em 1em .15em 0;font-weight:normal;color:#555}
table.settings td{padding:.15em 0;word-break:break-all}
.leaflet-popup-content .card img{width:160px;max-height:160px;object-fit:contain;display:block}
)";

// Records errors of the page's scripts (not failed tiles, which are no script errors) before any
// other script runs.
constexpr char kErrorCatcher[] = R"(
window.vivaErrors=[];
window.addEventListener('error',function(e){
  window.vivaErrors.push(String(e.message||e.type));
  var s=document.getElementById('viva-status');
  if(s){s.setAttribute('data-errors',String(window.vivaErrors.length));s.textContent=window.vivaErrors.join('\n');}
});
)";

constexpr char kPageScript[] = R"(
(function(){
  var status=document.getElementById('viva-status');
  var data=JSON.parse(document.getElementById('viva-data').textContent);
  // Canvas instead of SVG: ten thousand markers and a long track stay quick to pan.
  var map=L.map('map',{preferCanvas:true,worldCopyJump:false});
  L.control.scale().addTo(map);
  map.attributionControl.addAttribution('Natural Earth');
  // The base map lies in a pane of its own below the tiles, so that tiles, when asked for and
  // answered, cover it and, when not, it shows.
  var basePane=map.createPane('vivaBase');
  basePane.style.zIndex=150;
  basePane.style.pointerEvents='none';
  var baseRenderer=L.canvas({pane:'vivaBase',padding:0.5});
  if(data.tiles){
    L.tileLayer(data.tiles.url,{maxZoom:19,attribution:data.tiles.attribution}).addTo(map);
  }
  var bounds=L.latLngBounds([]);
  // A track that crosses the 180th meridian goes on beyond it (179.9 is followed by 180.1, not by
  // -179.9), so that its line is not drawn across the whole map; each further track starts in the
  // copy of the world where the one before it ended, and each photo is shown in the copy nearest
  // to the tracks.
  var prev=null;
  function unwrap(points){
    var out=[],shift=0;
    points.forEach(function(p){
      var lon=p[1]+shift;
      if(prev!==null){
        while(lon-prev>180){lon-=360;shift-=360;}
        while(prev-lon>180){lon+=360;shift+=360;}
      }
      out.push([p[0],lon]);
      prev=lon;
    });
    return out;
  }
  var trackPoints=0;
  data.tracks.forEach(function(track){
    if(track.points.length===0)return;
    var line=L.polyline(unwrap(track.points),{color:'#d03030',weight:3,opacity:0.85}).addTo(map);
    line.bindTooltip(track.name,{sticky:true});
    bounds.extend(line.getBounds());
    trackPoints+=track.points.length;
  });
  var markers=0;
  var middle=bounds.isValid()?bounds.getCenter().lng:null;
  data.photos.forEach(function(photo){
    var item=document.getElementById(photo.id);
    if(middle!==null){
      while(photo.lon-middle>180)photo.lon-=360;
      while(middle-photo.lon>180)photo.lon+=360;
    }
    var marker=L.circleMarker([photo.lat,photo.lon],{radius:7,color:'#fff',weight:2,
      fillColor:photo.hand?'#ef6c00':'#1565c0',fillOpacity:0.9}).addTo(map);
    marker.bindPopup(function(){return item.querySelector('.card').cloneNode(true);},{minWidth:170});
    item.addEventListener('click',function(){
      map.setView([photo.lat,photo.lon],Math.max(map.getZoom(),16));
      marker.openPopup();
      document.getElementById('map').scrollIntoView({behavior:'smooth'});
    });
    bounds.extend([photo.lat,photo.lon]);
    ++markers;
  });
  // Natural Earth's land, coasts and borders, decoded by topojson-client; drawn again one world
  // east or west where the tracks run beyond the 180th meridian.
  var world=JSON.parse(document.getElementById('viva-base-map').textContent);
  var land=topojson.feature(world,world.objects.land);
  var borders=topojson.mesh(world,world.objects.countries,function(a,b){return a!==b;});
  // Natural Earth ends the land at the 180th meridian, but a few rings run on across it: they go on
  // beyond it (with a copy one world over) instead of jumping across the map. A ring around a pole
  // keeps its jump, which lies at the pole; a border is cut where it jumps.
  land.features.forEach(function(feature){
    var geometry=feature.geometry,polygons=geometry.type==='Polygon'?[geometry.coordinates]:geometry.coordinates;
    var more=[];
    polygons.forEach(function(polygon){
      polygon.forEach(function(ring,r){
        var out=[ring[0]],shift=0,east=false,west=false;
        for(var i=1;i<ring.length;++i){
          var lon=ring[i][0]+shift;
          while(lon-out[i-1][0]>180){lon-=360;shift-=360;}
          while(out[i-1][0]-lon>180){lon+=360;shift+=360;}
          out.push([lon,ring[i][1]]);
          if(lon>180)east=true;
          if(lon<-180)west=true;
        }
        if(shift!==0||!(east||west))return;
        polygon[r]=out;
        var by=east?-360:360;
        more.push([out.map(function(p){return [p[0]+by,p[1]];})]);
      });
    });
    if(more.length){geometry.type='MultiPolygon';geometry.coordinates=polygons.concat(more);}
  });
  var cut=[];
  borders.coordinates.forEach(function(line){
    var piece=[line[0]];
    for(var i=1;i<line.length;++i){
      if(Math.abs(line[i][0]-line[i-1][0])>180){cut.push(piece);piece=[];}
      piece.push(line[i]);
    }
    cut.push(piece);
  });
  borders.coordinates=cut;
  var shifts=[0];
  if(bounds.isValid()&&bounds.getEast()>180)shifts.push(360);
  if(bounds.isValid()&&bounds.getWest()<-180)shifts.push(-360);
  shifts.forEach(function(shift){
    var options={pane:'vivaBase',renderer:baseRenderer,interactive:false,
      coordsToLatLng:function(c){return L.latLng(c[1],c[0]+shift);}};
    L.geoJSON(land,L.extend({style:{stroke:true,color:'#6f9fb3',weight:1,fill:true,
      fillColor:'#f2efe9',fillOpacity:1}},options)).addTo(map);
    L.geoJSON(borders,L.extend({style:{color:'#8e6f9a',weight:1.2,dashArray:'4 3',fill:false}},
      options)).addTo(map);
  });
  if(bounds.isValid())map.fitBounds(bounds.pad(0.05),{maxZoom:17});else map.setView([20,0],2);
  if(bounds.isValid())status.setAttribute('data-longitudes',bounds.getWest().toFixed(4)+' '+bounds.getEast().toFixed(4));
  status.setAttribute('data-markers',String(markers));
  status.setAttribute('data-tracks',String(data.tracks.length));
  status.setAttribute('data-track-points',String(trackPoints));
  status.setAttribute('data-base-map',String(land.features.length)+' '+String(borders.coordinates.length));
  status.setAttribute('data-untagged',String(document.querySelectorAll('#untagged li.photo').length));
  status.setAttribute('data-listed-tagged',String(document.querySelectorAll('#tagged li.photo').length));
  status.setAttribute('data-ready','1');
  // A benchmark opens the page with #bench: it drags the map as a mouse would, back and forth, and
  // tells how long each frame took, then how long the map takes to draw itself again after a move.
  if(location.hash==='#bench'){
    status.setAttribute('data-opened',String(Math.round(performance.now())));
    var box=map.getContainer().getBoundingClientRect(),x=box.left+box.width/2,y=box.top+box.height/2;
    var mouse=function(target,type){target.dispatchEvent(new MouseEvent(type,{bubbles:true,cancelable:true,
      clientX:x,clientY:y,button:0,buttons:1,view:window}));};
    var frames=[],steps=0,last=performance.now();
    mouse(map.getContainer(),'mousedown');
    (function step(){
      var now=performance.now();
      frames.push(now-last);
      last=now;
      if(steps++<120){x+=Math.floor(steps/30)%2?-15:15;y+=Math.floor(steps/40)%2?-5:5;mouse(map.getContainer(),'mousemove');
        requestAnimationFrame(step);return;}
      mouse(map.getContainer(),'mouseup');
      var redraw=performance.now();
      map.panBy([1,0],{animate:false});
      redraw=performance.now()-redraw;
      frames.shift();
      frames.sort(function(a,b){return a-b;});
      status.setAttribute('data-frames',frames.length+' '+frames[Math.floor(frames.length/2)].toFixed(1)+' '+
        frames[Math.floor(frames.length*0.95)].toFixed(1)+' '+frames[frames.length-1].toFixed(1)+' '+redraw.toFixed(1));
    })();
  }
})();
)";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The picture of a photo's Exif thumbnail, or a note that there is none.
std::string ThumbnailHtml(const PhotoRecord& record, const Labels& labels) {
  std::optional<std::vector<uint8_t>> thumbnail;
  try {
    thumbnail = ReadExifThumbnail(record.photo);
  } catch (const std::exception&) {
    // The photo cannot be opened now (moved, or replaced meanwhile): listed without a picture.
  }
  if (!thumbnail) return std::string("<div class=\"thumb-missing\">") + labels.no_thumbnail + "</div>";
  return "<img alt=\"\" src=\"data:image/jpeg;base64," + Base64(*thumbnail) + "\">";
}

// The lines of a photo's card: name, times, position or reason.
std::string CardHtml(const PhotoRecord& record, const Labels& labels, bool placed) {
  std::string html = "<div class=\"card\"><div class=\"name\" title=\"" +
                     HtmlEscape(PathText(record.photo)) + "\">" +
                     HtmlEscape(PathText(record.photo.filename())) + "</div>";
  if (record.shooting_time > 0) {
    html += std::string("<div class=\"line\">") + labels.shooting_time + ": " +
            HtmlEscape(FormatExifDateTime(UnixSecondsOfDateValue(record.shooting_time))) + "</div>";
  }
  if (record.utc) {
    // The camera's clock stood offset_seconds ahead of UTC.
    std::string utc = IsoDateTime(*record.utc);
    if (utc.size() > 10) utc[10] = ' ';
    html += std::string("<div class=\"line\">") + labels.utc + ": " + HtmlEscape(utc) + " UTC (" +
            labels.offset + ' ' + SignedClock(record.offset_seconds) +
            (record.zone.empty() ? std::string() : ", " + HtmlEscape(record.zone)) + ")</div>";
  }
  if (!record.camera.empty() || record.clock_seconds) {
    // The camera, and the deviation its clock was read with.
    html += std::string("<div class=\"line\">") + labels.camera + ": " +
            HtmlEscape(record.camera.empty() ? std::string("-") : record.camera) +
            (record.clock_seconds
                 ? std::string(" (") + labels.clock + ' ' + SignedClock(*record.clock_seconds) + ")"
                 : std::string()) +
            "</div>";
  }
  if (record.place_names) {
    html += std::string("<div class=\"line\">") + labels.place + ": " +
            HtmlEscape(PlaceText(*record.place_names)) + "</div>";
  }
  if (placed) {
    const PhotoPosition& at = *record.position;
    html += std::string("<div class=\"line\">") + labels.position +
            (record.by_hand ? std::string(" (") + labels.by_hand + ")" : std::string()) + ": " +
            FixedNumber(at.latitude, 6) + ", " + FixedNumber(at.longitude, 6) +
            (at.altitude ? ", " + FixedNumber(*at.altitude, 1) + " m" : std::string()) +
            (at.speed ? ", " + FixedNumber(*at.speed, 1) + " km/h" : std::string()) + "</div>";
  } else if (record.result == PhotoResult::kTagged) {
    html += std::string("<div class=\"reason\">") + labels.no_position + "</div>";
  } else {
    html += "<div class=\"reason\">" + HtmlEscape(OutcomeReason(record)) + "</div>";
  }
  return html + "</div>";
}

bool Placed(const PhotoRecord& record) {
  return record.result == PhotoResult::kTagged && record.position &&
         DrawablePosition(record.position->latitude, record.position->longitude);
}

void WriteSettings(const RunLog& log, const Labels& labels, std::ostream& out) {
  out << "<h2>" << labels.settings << "</h2>\n";
  int number = 0;
  for (const ReportRun& run : log.runs()) {
    const ReportRunSettings& s = run.settings;
    ++number;
    if (log.runs().size() > 1) out << "<h3>" << labels.run << ' ' << number << "</h3>\n";
    out << "<table class=\"settings\">\n";
    const auto row = [&](const char* name, const std::string& html) {
      out << "<tr><th>" << name << "</th><td>" << html << "</td></tr>\n";
    };
    row(labels.photo_folder, HtmlEscape(PathText(s.photo_folder)));
    // The option's name in either language: photos with an offset of their own were read with it.
    row(labels.zone, HtmlEscape(s.zone) + (s.photo_offset ? " (--photo-offset)" : ""));
    row(labels.deviation, HtmlEscape(s.deviation));
    std::string tracks;
    for (const fs::path& file : s.track_files) {
      if (!tracks.empty()) tracks += "<br>";
      tracks += HtmlEscape(PathText(file));
      // The points of all the file's segments together.
      bool loaded = false;
      size_t loaded_points = 0;
      size_t drawn_points = 0;
      for (const ReportTrack& track : log.tracks()) {
        if (track.file != file) continue;
        loaded = true;
        loaded_points += track.loaded_points;
        drawn_points += track.points.size();
      }
      if (loaded) {
        tracks += " (" + std::to_string(loaded_points) + ' ' + labels.points;
        if (drawn_points != loaded_points)
          tracks += ", " + std::to_string(drawn_points) + ' ' + labels.points_drawn;
        tracks += ")";
      }
    }
    row(labels.tracks, tracks.empty() ? labels.none : tracks);
    row(labels.save_folder,
        s.dry_run                ? labels.nothing_written
        : s.save_folder.empty() ? labels.none_written
                                : HtmlEscape(PathText(s.save_folder)));
    out << "</table>\n";
  }
}

// The page's data: the tracks' points and the markers' positions, with the ids of their list items.
std::string PageData(const RunLog& log, const std::optional<TileSource>& tiles) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("tracks");
  json.StartArray();
  for (const ReportTrack& track : log.tracks()) {
    json.StartObject();
    const std::string name = ValidUtf8(PathText(track.file.filename()));
    json.Key("name");
    json.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    json.Key("points");
    json.StartArray();
    for (const TrackPoint& point : track.points) {
      json.StartArray();
      // Six decimals (about 0.1 m) keep a long track's page small.
      const std::string latitude = FixedNumber(point.latitude, 6);
      const std::string longitude = FixedNumber(point.longitude, 6);
      json.RawValue(latitude.c_str(), latitude.size(), rapidjson::kNumberType);
      json.RawValue(longitude.c_str(), longitude.size(), rapidjson::kNumberType);
      json.EndArray();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("photos");
  json.StartArray();
  int index = 0;
  for (const ReportRun& run : log.runs()) {
    for (const PhotoRecord& record : run.photos) {
      ++index;
      if (!Placed(record)) continue;
      json.StartObject();
      const std::string id = "photo-" + std::to_string(index);
      json.Key("id");
      json.String(id.c_str());
      json.Key("lat");
      json.Double(record.position->latitude);
      json.Key("lon");
      json.Double(record.position->longitude);
      if (record.by_hand) {
        json.Key("hand");
        json.Bool(true);
      }
      json.EndObject();
    }
  }
  json.EndArray();
  json.Key("tiles");
  if (tiles) {
    json.StartObject();
    json.Key("url");
    json.String(tiles->url_template.c_str());
    // Leaflet shows the attribution as markup: the user's text is shown as text.
    const std::string attribution = HtmlEscape(ValidUtf8(tiles->attribution));
    json.Key("attribution");
    json.String(attribution.c_str());
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
  return JsonForScript(std::string_view(buffer.GetString(), buffer.GetSize()));
}

}  // namespace

void WriteMapReport(const RunLog& log, ReportLanguage language, std::ostream& out,
                    const std::optional<TileSource>& tiles) {
  const Labels& labels = language == ReportLanguage::kJapanese ? kJapanese : kEnglish;

  int photos = 0, tagged = 0;
  for (const ReportRun& run : log.runs()) {
    for (const PhotoRecord& record : run.photos) {
      ++photos;
      if (record.result == PhotoResult::kTagged) ++tagged;
    }
  }

  out << "<!DOCTYPE html>\n<html lang=\"" << labels.lang << "\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Nothing but the inlined scripts and styles and data URIs may load, and the tiles' own
      // server when tiles were asked for.
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:"
      << (tiles ? " " + HtmlEscape(TileOrigin(tiles->url_template)) : std::string()) << "\">\n"
      << "<title>" << labels.title << "</title>\n"
      << "<script>" << kErrorCatcher << "</script>\n"
      << "<style>\n" << LeafletStyle() << "\n</style>\n<style>" << kPageStyle << "</style>\n"
      << "</head>\n<body>\n<header><h1>" << labels.title << "</h1><div>";
  out << Replace(Replace(labels.summary, "{tagged}", std::to_string(tagged)), "{photos}",
                 std::to_string(photos));
  out << "</div>";
  if (log.dry_run()) out << "<div class=\"note\">" << labels.dry_run_note << "</div>";
  out << "</header>\n<div id=\"map\"></div>\n<main>\n";

  WriteSettings(log, labels, out);

  // Tagged photos, then the others by outcome; the ids number all photos in one sequence.
  std::array<std::vector<std::string>, 10> groups;
  std::vector<std::string> tagged_items;
  int index = 0;
  for (const ReportRun& run : log.runs()) {
    for (const PhotoRecord& record : run.photos) {
      ++index;
      const bool placed = Placed(record);
      std::string item = "<li class=\"photo" + std::string(placed ? " placed" : "") + "\" id=\"photo-" +
                         std::to_string(index) + "\">" + ThumbnailHtml(record, labels) +
                         CardHtml(record, labels, placed) + "</li>\n";
      if (record.result == PhotoResult::kTagged)
        tagged_items.push_back(std::move(item));
      else
        groups[static_cast<size_t>(GroupOf(record.result))].push_back(std::move(item));
    }
  }
  out << "<section id=\"tagged\"><h2>" << labels.tagged << " (" << tagged_items.size()
      << ")</h2>\n<ul class=\"photos\">\n";
  for (const std::string& item : tagged_items) out << item;
  out << "</ul></section>\n<section id=\"untagged\"><h2>" << labels.not_tagged << " ("
      << photos - tagged << ")</h2>\n";
  for (size_t group = 0; group < groups.size(); ++group) {
    if (groups[group].empty()) continue;
    out << "<h3>" << labels.groups[group] << " (" << groups[group].size()
        << ")</h3>\n<ul class=\"photos\">\n";
    for (const std::string& item : groups[group]) out << item;
    out << "</ul>\n";
  }
  out << "</section>\n</main>\n"
      << "<div id=\"viva-status\" hidden data-errors=\"0\" data-ready=\"0\"></div>\n"
      << "<script>" << embedded::kLeafletJs << "\n</script>\n"
      << "<script>" << embedded::kTopojsonClientJs << "\n</script>\n"
      << "<script type=\"application/json\" id=\"viva-base-map\">"
      << JsonForScript(embedded::kWorldAtlasTopoJson) << "</script>\n"
      << "<script type=\"application/json\" id=\"viva-data\">" << PageData(log, tiles) << "</script>\n"
      << "<script>" << kPageScript << "</script>\n</body>\n</html>\n";
}

void SaveMapReport(const RunLog& log, ReportLanguage language, const fs::path& file,
                   const std::optional<TileSource>& tiles) {
  if (KindOf(file) == PathKind::kOther) {
    // A reader at the other end of a pipe, or a device: a file renamed over it would take its
    // place in the folder (as the superuser, even over /dev/null) and the reader would get nothing.
    std::unique_ptr<std::ostream> out = CreateTextFile(file);
    if (!out) throw OpenError(PathText(file) + ": the report cannot be created");
    WriteMapReport(log, language, *out, tiles);
    out->flush();
    if (!*out) throw WriteError(PathText(file) + ": the report could not be written completely");
    return;
  }
  // A name of its own beside the report, so that a failure never leaves half a report under its name.
  std::random_device random;
  fs::path temporary = file;
  temporary += ".tmp" + std::to_string(random() % 1000000);
  {
    std::unique_ptr<std::ostream> out = CreateTextFile(temporary);
    if (!out) throw OpenError(PathText(file) + ": the report cannot be created");
    WriteMapReport(log, language, *out, tiles);
    out->flush();
    if (!*out) {
      out.reset();
      RemoveFile(temporary);
      throw WriteError(PathText(file) + ": the report could not be written completely");
    }
  }
  std::string why;
  bool placed = false;
  try {
    placed = ReplaceFileAtomically(temporary, file, &why);
  } catch (const FileInUseError&) {
    RemoveFile(temporary);
    throw;
  }
  if (!placed) {
    RemoveFile(temporary);
    throw WriteError(PathText(file) + ": the report could not be put in place: " + why);
  }
}

}  // namespace viva
