#include "support/heif_builder.h"

#include <algorithm>

namespace viva::testing {

namespace {

void Put(Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(i >= 8 ? 0 : static_cast<uint8_t>(value >> (8 * i)));
}

void Text(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes box;
  Put(box, 8 + payload.size(), 4);
  Text(box, type);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

Bytes FullBox(const std::string& type, int version, uint32_t flags, const Bytes& payload) {
  Bytes body;
  Put(body, static_cast<uint64_t>(version), 1);
  Put(body, flags, 3);
  body.insert(body.end(), payload.begin(), payload.end());
  return Box(type, body);
}

}  // namespace

HeifBuilder& HeifBuilder::Item(const HeifItemSpec& item) {
  items_.push_back(item);
  return *this;
}
HeifBuilder& HeifBuilder::Primary(uint32_t id) {
  primary_ = id;
  return *this;
}
HeifBuilder& HeifBuilder::Reference(const std::string& type, uint32_t from, std::vector<uint32_t> to) {
  refs_.push_back({type, from, std::move(to)});
  return *this;
}
HeifBuilder& HeifBuilder::Iloc(int version, int offset_size, int length_size, int base_offset_size) {
  iloc_version_ = version;
  offset_size_ = offset_size;
  length_size_ = length_size;
  base_offset_size_ = base_offset_size;
  return *this;
}
HeifBuilder& HeifBuilder::MetaAfterMdat() {
  meta_after_mdat_ = true;
  return *this;
}
HeifBuilder& HeifBuilder::OpenEndedMdat() {
  open_ended_mdat_ = true;
  return *this;
}

Bytes HeifBuilder::Meta(uint64_t mdat_payload) const {
  Bytes hdlr;
  Put(hdlr, 0, 4);
  Text(hdlr, "pict");
  Put(hdlr, 0, 12);
  hdlr.push_back(0);
  Bytes pitm;
  Put(pitm, primary_, 2);

  Bytes iinf;
  Put(iinf, items_.size(), 2);
  for (const HeifItemSpec& item : items_) {
    Bytes infe;
    Put(infe, item.id, 2);
    Put(infe, 0, 2);
    Text(infe, item.type);
    infe.push_back(0);
    if (item.type == "mime") {
      Text(infe, item.content_type);
      infe.push_back(0);
    }
    const Bytes box = FullBox("infe", 2, item.hidden ? 1 : 0, infe);
    iinf.insert(iinf.end(), box.begin(), box.end());
  }

  Bytes iloc;
  iloc.push_back(static_cast<uint8_t>(offset_size_ << 4 | length_size_));
  iloc.push_back(static_cast<uint8_t>(base_offset_size_ << 4));
  Put(iloc, items_.size(), iloc_version_ < 2 ? 2 : 4);
  Bytes idat;
  uint64_t in_mdat = mdat_payload;
  for (const HeifItemSpec& item : items_) {
    Put(iloc, item.id, iloc_version_ < 2 ? 2 : 4);
    if (iloc_version_ >= 1) Put(iloc, static_cast<uint64_t>(item.construction_method), 2);
    Put(iloc, 0, 2);  // data reference: this file
    const uint64_t start = item.construction_method == 1 ? idat.size() : in_mdat;
    const uint64_t base = base_offset_size_ > 0 ? start : 0;
    Put(iloc, base, base_offset_size_);
    Put(iloc, static_cast<uint64_t>(item.extents), 2);
    const size_t piece = item.data.size() / static_cast<size_t>(item.extents);
    size_t at = 0;
    for (int e = 0; e < item.extents; ++e) {
      const size_t length = e + 1 == item.extents ? item.data.size() - at : piece;
      Put(iloc, start + at - base, offset_size_);
      Put(iloc, length, length_size_);
      at += length;
    }
    if (item.construction_method == 1) {
      idat.insert(idat.end(), item.data.begin(), item.data.end());
    } else {
      in_mdat += item.data.size();
    }
  }

  Bytes iref;
  for (const Ref& ref : refs_) {
    Bytes entry;
    Put(entry, ref.from, 2);
    Put(entry, ref.to.size(), 2);
    for (const uint32_t to : ref.to) Put(entry, to, 2);
    const Bytes box = Box(ref.type, entry);
    iref.insert(iref.end(), box.begin(), box.end());
  }
  // A property container whose bytes the edits must keep: one image size.
  Bytes ispe;
  Put(ispe, 64, 4);
  Put(ispe, 48, 4);
  const Bytes ipco = Box("ipco", FullBox("ispe", 0, 0, ispe));

  Bytes meta;
  Put(meta, 0, 4);
  for (const Bytes& box : {FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm),
                           FullBox("iinf", 0, 0, iinf), FullBox("iloc", iloc_version_, 0, iloc)}) {
    meta.insert(meta.end(), box.begin(), box.end());
  }
  if (!refs_.empty()) {
    const Bytes box = FullBox("iref", 0, 0, iref);
    meta.insert(meta.end(), box.begin(), box.end());
  }
  const Bytes iprp = Box("iprp", ipco);
  meta.insert(meta.end(), iprp.begin(), iprp.end());
  if (!idat.empty()) {
    const Bytes box = Box("idat", idat);
    meta.insert(meta.end(), box.begin(), box.end());
  }
  return Box("meta", meta);
}

Bytes HeifBuilder::Build() const {
  Bytes ftyp;
  Text(ftyp, "heic");
  Put(ftyp, 0, 4);
  Text(ftyp, "mif1heic");
  const Bytes ftyp_box = Box("ftyp", ftyp);
  Bytes mdat_payload;
  for (const HeifItemSpec& item : items_) {
    if (item.construction_method == 0) mdat_payload.insert(mdat_payload.end(), item.data.begin(), item.data.end());
  }
  Bytes mdat = Box("mdat", mdat_payload);
  if (open_ended_mdat_) std::fill(mdat.begin(), mdat.begin() + 4, 0);
  const uint64_t meta_size = Meta(0).size();
  Bytes file = ftyp_box;
  if (meta_after_mdat_) {
    file.insert(file.end(), mdat.begin(), mdat.end());
    const Bytes meta = Meta(ftyp_box.size() + 8);
    file.insert(file.end(), meta.begin(), meta.end());
  } else {
    const Bytes meta = Meta(ftyp_box.size() + meta_size + 8);
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), mdat.begin(), mdat.end());
  }
  return file;
}

Bytes ExifItemData(const Bytes& tiff) {
  Bytes data = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
  data.insert(data.end(), tiff.begin(), tiff.end());
  return data;
}

Bytes TiffWithDate(bool intel, const std::string& date_time_original,
                   const std::string& offset_time_original) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.AddAscii(exif, 36867, date_time_original);
  if (!offset_time_original.empty()) tiff.AddAscii(exif, 0x9011, offset_time_original);
  return tiff.Build();
}

}  // namespace viva::testing
