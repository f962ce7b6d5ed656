/*
 * Holds the fixed layout of the main window as one constant table and answers questions about it.
 * Design looks a row up by the control's enum value, so the table's order is part of how it works.
 * PanelOf and NumberLabelOf link a spinner to its number label and that label to its panel, and
 * the remaining functions give ranges, tab order, face names, dialog filters and spare button
 * places. Nothing here changes once built, and the references returned stay valid while the
 * program runs.
 */
#include "desk/main_window_design.h"

#include <cmath>
#include <iterator>
#include <stdexcept>

namespace viva {

namespace {

using K = ControlKind;
using F = FontFace;
using C = Control;

// Controls without a face of their own take the window's, Tahoma 13.
const std::array<ControlDesign, kControlCount> kDesign = {{
    {C::Label13, "Label13", K::kLabel, {158, 1, 192, 17}, "結合元画像ファイルの指定", "", F::kGothic, 17, false},
    {C::FLBox, "FLBox", K::kFileList, {19, 21, 226, 222}, "", "", F::kTahoma, 15, false},
    {C::tvFold, "tvFold", K::kFolderTree, {255, 22, 240, 222}, "", "", F::kTahoma, 15, false},
    {C::Label6, "Label6", K::kLabel, {5, 246, 184, 17}, "選択中のファイルの個数：", "", F::kGothic, 17, false},
    // Designed without a size; room for a count of four digits.
    {C::lbSelNo, "lbSelNo", K::kLabel, {189, 244, 60, 17}, "", "", F::kGothic, 17, false},
    {C::Label8, "Label8", K::kLabel, {157, 265, 77, 15}, "タイムゾーン",
     "撮影カメラの内蔵時計の世界標準時刻との差", F::kGothic, 15, false},
    {C::Label12, "Label12", K::kLabel, {290, 258, 161, 17}, "カメラ時計の進(+)遅(-)",
     "地域標準時刻との進み(＋)と遅れ(－)", F::kGothic, 17, false},
    {C::Label7, "Label7", K::kLabel, {22, 279, 128, 17}, "撮影時間の設定：", "", F::kGothic, 17, false},
    {C::cbTZone, "cbTZone", K::kComboBox, {155, 279, 83, 29}, "+13:00", "", F::kTahoma, 17, false},
    {C::cbPsMs, "cbPsMs", K::kComboBox, {254, 277, 45, 25}, "＋", "", F::kGothic, 17, false},
    {C::udHur, "udHur", K::kUpDown, {300, 278, 15, 24}, "", "", F::kTahoma, 13, false},
    {C::Panel3, "Panel3", K::kNumberPanel, {314, 279, 25, 22}, "", "", F::kTahoma, 13, false},
    {C::Label4, "Label4", K::kNumberLabel, {0, 0, 38, 18}, "0", "", F::kTahoma, 17, false},
    {C::Label9, "Label9", K::kLabel, {341, 281, 34, 17}, "時間", "", F::kGothic, 17, false},
    {C::udMin, "udMin", K::kUpDown, {377, 278, 15, 24}, "", "", F::kTahoma, 13, false},
    {C::Panel2, "Panel2", K::kNumberPanel, {391, 279, 26, 22}, "", "", F::kTahoma, 13, false},
    {C::Label3, "Label3", K::kNumberLabel, {1, 0, 33, 18}, "0", "", F::kTahoma, 17, false},
    {C::Label10, "Label10", K::kLabel, {419, 281, 17, 17}, "分", "", F::kGothic, 17, false},
    {C::udSec, "udSec", K::kUpDown, {440, 278, 15, 24}, "", "", F::kTahoma, 13, false},
    {C::Panel1, "Panel1", K::kNumberPanel, {453, 279, 25, 22}, "", "", F::kTahoma, 13, false},
    {C::Label2, "Label2", K::kNumberLabel, {0, 0, 20, 18}, "0", "", F::kTahoma, 17, false},
    {C::Label11, "Label11", K::kLabel, {479, 281, 17, 17}, "秒", "", F::kMincho, 17, false},
    {C::cbFTS, "cbFTS", K::kCheckBox, {11, 312, 326, 19}, "ファイルのタイムスタンプを元のままにする", "",
     F::kGothic, 17, false},
    {C::cbGUp, "cbGUp", K::kCheckBox, {11, 334, 263, 19}, "既存のＧＰＳ情報に上書更新する", "",
     F::kGothic, 17, false},
    {C::pbGP, "pbGP", K::kProgressBar, {279, 335, 226, 17}, "", "", F::kTahoma, 13, true},
    {C::btSlTrl, "btSlTrl", K::kButton, {5, 360, 97, 25}, "ソース選択", "ｔｒｌファイルを指定します",
     F::kGothic, 17, false},
    {C::Label1, "Label1", K::kLabel, {105, 365, 400, 16}, "ソースファイル", "", F::kGothic, 15, false},
    {C::btTrgF, "btTrgF", K::kButton, {5, 388, 97, 25}, "保存フォルダ",
     "結合元画像ファイルと同じ\r\nフォルダを指定すると元画像\r\nに上書き保存されます", F::kGothic, 15,
     false},
    {C::Label5, "Label5", K::kLabel, {104, 393, 401, 16}, "保存先", "", F::kGothic, 17, false},
    {C::btProc, "btProc", K::kButton, {197, 415, 73, 37}, "実行", "", F::kGothic, 17, false},
    {C::btVer, "btVer", K::kButton, {303, 422, 36, 25}, "Ver", "", F::kTahoma, 17, false},
    // Shows a 24 x 20 picture instead of a text.
    {C::btHelp, "btHelp", K::kButton, {371, 422, 34, 25}, "", "ヘルプの表示", F::kTahoma, 13, false},
    {C::btExit, "btExit", K::kButton, {432, 418, 51, 30}, "EXIT", "", F::kTahoma, 17, false},
    {C::SelFl, "SelFl", K::kHiddenList, {16, 424, 33, 18}, "", "", F::kTahoma, 13, true},
    {C::btReport, "btReport", K::kButton, {100, 422, 90, 25}, "結果の地図", "", F::kGothic, 17, true},
}};

}  // namespace

// At 96 dots per inch the client width of 515 becomes 412, and the height of 462, at 369.6,
// becomes 370. At 120 a length stays as it is.
int DesignedToScreen(int designed, double dots_per_inch) {
  return static_cast<int>(std::lround(designed * dots_per_inch / kDesignedDotsPerInch));
}

const std::array<ControlDesign, kControlCount>& MainWindowDesign() { return kDesign; }

// Uses the enum value as the row number. A row out of order would hand back another control's
// design without any error, since at() throws only for a value past the table's end. A new control
// therefore needs its row at the same position as its enumerator.
const ControlDesign& Design(Control control) { return kDesign.at(static_cast<size_t>(control)); }

// The numbers differ by one: the hours are Label4 in Panel3, the minutes Label3 in Panel2, the
// seconds Label2 in Panel1. Any other control throws.
Control PanelOf(Control number_label) {
  switch (number_label) {
    case C::Label4: return C::Panel3;
    case C::Label3: return C::Panel2;
    case C::Label2: return C::Panel1;
    default: throw std::invalid_argument("not a number label");
  }
}

// Together with PanelOf this leads from a spinner to its frame: udHur gives Label4, which gives
// Panel3.
Control NumberLabelOf(Control spinner) {
  switch (spinner) {
    case C::udHur: return C::Label4;
    case C::udMin: return C::Label3;
    case C::udSec: return C::Label2;
    default: throw std::invalid_argument("not a spinner");
  }
}

// The hours go to 24 inclusive, so the largest deviation is 24:59:59. Unlike NumberLabelOf this
// does not reject other controls: whatever is not udHur gets 0 to 59.
SpinnerRange RangeOf(Control spinner) {
  return spinner == C::udHur ? SpinnerRange{0, 24} : SpinnerRange{0, 59};
}

// Built on the first call and kept. btReport, being beyond the design, has no entry.
const std::vector<Control>& TabOrder() {
  static const std::vector<Control> order = {
      C::btProc, C::btSlTrl, C::tvFold, C::SelFl,  C::FLBox,  C::cbTZone, C::udHur,
      C::udMin,  C::udSec,   C::cbPsMs, C::Panel1, C::Panel2, C::Panel3,  C::btTrgF,
      C::cbFTS,  C::cbGUp,   C::btExit, C::btVer,  C::pbGP,   C::btHelp};
  return order;
}

const char* DesignedFaceName(FontFace face) {
  switch (face) {
    case F::kTahoma: return "Tahoma";
    case F::kGothic: return "ＭＳ Ｐゴシック";
    case F::kMincho: return "ＭＳ Ｐ明朝";
    case F::kOldStyle: return "CenturyOldst";
  }
  // Reached only by a value that is none of the enumerators; it gives the window's own face.
  return "Tahoma";
}

// The first filter joins the patterns of the single formats below it, so a new format's pattern
// belongs in both places. "*.txt" stands under NMEA and CSV alike, since either may come with that
// ending.
const std::vector<FileFilter>& TrackDialogFilters() {
  static const std::vector<FileFilter> filters = {
      {"トラックログ", "*.trl *.gpx *.kml *.kmz *.nmea *.nma *.txt *.log *.csv *.json *.fit *.tcx *.igc"},
      {"trlファイル", "*.trl"},
      {"GPX", "*.gpx"},
      {"KML/KMZ", "*.kml *.kmz"},
      {"NMEA 0183", "*.nmea *.nma *.txt *.log"},
      {"CSV", "*.csv *.txt"},
      {"位置情報の履歴 Records.json / Timeline.json", "*.json"},
      {"gpsbabel: FIT, TCX, IGC", "*.fit *.tcx *.igc"},
      {"すべてのファイル", "*"},
  };
  return filters;
}

// Place 0 is the rectangle that btReport's row in the table has, so the two must change together.
// It ends at 190, short of the run button at 197; place 1 ends at 95, short of place 0 at 100.
DesignedRect ExtraActionPlace(size_t index) {
  // Right to left from the run button; the hidden working list below them is never shown.
  constexpr DesignedRect kPlaces[] = {{100, 422, 90, 25}, {5, 422, 90, 25}};
  if (index >= std::size(kPlaces)) throw std::out_of_range("no free place for another action");
  return kPlaces[index];
}

}  // namespace viva
