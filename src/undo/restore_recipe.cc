// Finding a recipe: the common head first; then, when the files agree at the same offsets nearly
// everywhere (bytes changed where they stand, more appended behind), the stretches that differ;
// otherwise the common tail (a JPEG's image data behind its Exif segment, whatever that segment's
// new length), and between head and tail the earlier file's
// bytes are looked up in an index of the present file's blocks by a rolling hash, as rsync looks
// up a file's blocks, and every match is widened forward and back byte by byte. Where the index
// had to take coarse blocks (a window of many megabytes), the stretches that stayed literal are
// looked at again with fine blocks in the part of the present file between their neighbours.
#include "undo/restore_recipe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace viva {

namespace {

// Reads of the files go through a few cached pages: the matching reads both here and there,
// mostly forward.
constexpr size_t kPage = 32 * 1024;
constexpr size_t kPages = 4;
// The finest block that the index takes, and the most blocks it holds (so at most 1 MB for an
// index, whatever the file): a larger window takes larger blocks.
constexpr uint64_t kFinestBlock = 32;
constexpr uint64_t kMostIndexed = 65536;
// The candidates of one hash that are compared (a file of zeros has many equal blocks).
constexpr int kMostCandidates = 16;
// How often a stretch left literal by coarse blocks is looked at again with finer ones.
constexpr int kMostRefinements = 2;
constexpr uint64_t kPrime = 0x100000001B3ull;

// A stream read at any offset through cached pages. A page that the stream cannot fill to the
// stream's size ends the work with ReadError: the file changed while it was read.
class PagedBytes {
 public:
  explicit PagedBytes(Stream& stream) : stream_(stream), size_(stream.Size()) {}

  uint64_t size() const { return size_; }

  uint8_t At(uint64_t at) {
    const uint64_t index = at / kPage;
    if (last_ == nullptr || last_->index != index) last_ = &Load(index);
    return last_->bytes[static_cast<size_t>(at % kPage)];
  }

  // Copies [at, at + n) into dst. REQUIRES: at + n <= size().
  void Read(uint64_t at, uint8_t* dst, size_t n) {
    while (n > 0) {
      const uint64_t index = at / kPage;
      if (last_ == nullptr || last_->index != index) last_ = &Load(index);
      const size_t offset = static_cast<size_t>(at % kPage);
      const size_t take = std::min(n, kPage - offset);
      std::memcpy(dst, last_->bytes.get() + offset, take);
      dst += take;
      at += take;
      n -= take;
    }
  }

 private:
  // A page's bytes are allocated when it is first filled, never cleared: a read fills what it
  // uses.
  struct Page {
    uint64_t index = UINT64_MAX;
    uint64_t used = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };

  const Page& Load(uint64_t index) {
    ++clock_;
    Page* oldest = &pages_[0];
    for (Page& page : pages_) {
      if (page.index == index) {
        page.used = clock_;
        return page;
      }
      if (page.used < oldest->used) oldest = &page;
    }
    const uint64_t start = index * kPage;
    if (start >= size_) throw ReadError(stream_.Name() + ": read beyond its end");
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kPage, size_ - start));
    if (!oldest->bytes) oldest->bytes = std::make_unique_for_overwrite<uint8_t[]>(kPage);
    stream_.Seek(start);
    size_t got = 0;
    while (got < wanted) {
      const size_t more = stream_.Read(oldest->bytes.get() + got, wanted - got);
      if (more == 0) break;
      got += more;
    }
    if (got < wanted) {
      oldest->index = UINT64_MAX;
      throw ReadError(stream_.Name() + ": ended at byte " + std::to_string(start + got) +
                      " of " + std::to_string(size_) + " (changed while it was read)");
    }
    oldest->index = index;
    oldest->used = clock_;
    return *oldest;
  }

  Stream& stream_;
  uint64_t size_;
  std::array<Page, kPages> pages_;
  uint64_t clock_ = 0;
  const Page* last_ = nullptr;
};

// How many bytes agree from a_at and b_at on (forward) or before them (backward), at most `limit`.
uint64_t Agreeing(PagedBytes& a, uint64_t a_at, PagedBytes& b, uint64_t b_at, uint64_t limit,
                  bool backward) {
  uint8_t x[4096];
  uint8_t y[4096];
  uint64_t done = 0;
  while (done < limit) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof x, limit - done));
    a.Read(backward ? a_at - done - n : a_at + done, x, n);
    b.Read(backward ? b_at - done - n : b_at + done, y, n);
    if (std::memcmp(x, y, n) != 0) {
      size_t i = 0;
      while (backward ? x[n - 1 - i] == y[n - 1 - i] : x[i] == y[i]) ++i;
      return done + i;
    }
    done += n;
  }
  return done;
}
uint64_t AgreeingForward(PagedBytes& a, uint64_t a_at, PagedBytes& b, uint64_t b_at,
                         uint64_t limit) {
  return Agreeing(a, a_at, b, b_at, limit, false);
}
uint64_t AgreeingBackward(PagedBytes& a, uint64_t a_end, PagedBytes& b, uint64_t b_end,
                          uint64_t limit) {
  return Agreeing(a, a_end, b, b_end, limit, true);
}

// The hash of a block, as the rolling hash below gives it: sum of (byte + 1) * kPrime^(B-1-j).
uint64_t BlockHash(const uint8_t* bytes, size_t n) {
  uint64_t hash = 0;
  for (size_t j = 0; j < n; ++j) hash = hash * kPrime + bytes[j] + 1;
  return hash;
}

class RecipeFinder {
 public:
  RecipeFinder(Stream& earlier, Stream& present) : earlier_(earlier), present_(present) {}

  RestoreRecipe Find() {
    const uint64_t n = earlier_.size();
    const uint64_t m = present_.size();
    const uint64_t head = AgreeingForward(earlier_, 0, present_, 0, std::min(n, m));
    AddCopy(0, head);
    if (SameOffsets(head)) return std::move(recipe_);
    const uint64_t tail = AgreeingBackward(earlier_, n, present_, m, std::min(n, m) - head);
    Match(head, n - tail, head, m - tail, 0);
    AddCopy(m - tail, tail);
    return std::move(recipe_);
  }

 private:
  // Many rewrites change a few bytes where they stand and append behind the rest (a HEIF's item
  // locations and a new mdat at the end, a TIFF's header and its new IFDs): the two files then
  // agree at the same offsets nearly everywhere, which one pass over both finds. From `from` on,
  // each stretch where they differ (stretches fewer than kFinestBlock agreeing bytes apart taken
  // as one) becomes a literal and what lies between a copy from the same offset; the earlier
  // file's bytes beyond the present file's end are looked for anywhere in it. A differing
  // stretch is itself looked for in the present file around its place, so that bytes it still
  // holds nearby (a run of zeros) are copied, not kept. Appends the steps and returns true, or
  // appends nothing and returns false when the differing bytes pass max(4 KiB, 1/64 of the
  // files): then the bytes moved, and the general search does better.
  bool SameOffsets(uint64_t from) {
    const uint64_t n = earlier_.size();
    const uint64_t m = present_.size();
    const uint64_t limit = std::min(n, m);
    const uint64_t budget = std::max<uint64_t>(4096, limit / 64);
    std::vector<std::pair<uint64_t, uint64_t>> differing;  // [begin, end), same offsets
    uint64_t differing_bytes = 0;
    uint8_t x[4096];
    uint8_t y[4096];
    for (uint64_t at = from; at < limit;) {
      const size_t c = static_cast<size_t>(std::min<uint64_t>(sizeof x, limit - at));
      earlier_.Read(at, x, c);
      present_.Read(at, y, c);
      if (std::memcmp(x, y, c) != 0) {
        for (size_t j = 0; j < c; ++j) {
          if (x[j] == y[j]) continue;
          const uint64_t byte = at + j;
          if (!differing.empty() && byte - differing.back().second < kFinestBlock) {
            differing_bytes += byte + 1 - differing.back().second;
            differing.back().second = byte + 1;
          } else {
            differing.emplace_back(byte, byte + 1);
            ++differing_bytes;
          }
          if (differing_bytes > budget) return false;
        }
      }
      at += c;
    }
    uint64_t agreed_from = from;
    constexpr uint64_t kAround = 64 * 1024;
    for (const auto& [begin, end] : differing) {
      AddCopy(agreed_from, begin - agreed_from);
      Match(begin, end, begin - std::min(begin, kAround), std::min(m, end + kAround), 0);
      agreed_from = end;
    }
    AddCopy(agreed_from, limit - agreed_from);
    if (n > limit) Match(limit, n, 0, m, 0);
    return true;
  }

  // Gives earlier_[ob, oe) as steps, copying what it finds of it in present_'s window [rb, re)
  // (a copy may run on past the window's end).
  void Match(uint64_t ob, uint64_t oe, uint64_t rb, uint64_t re, int refinement) {
    if (ob >= oe) return;
    const uint64_t window = re > rb ? re - rb : 0;
    if (window < kFinestBlock || oe - ob < kFinestBlock) {
      AddLiteral(ob, oe);
      return;
    }
    uint64_t block = kFinestBlock;
    while (window / block > kMostIndexed) block *= 2;

    // The index: the hash of every whole block of the window, sorted, with a bit filter in front
    // (16 bits a block, a power of two) that spares most lookups of bytes that are nowhere in the
    // window.
    std::vector<std::pair<uint64_t, uint64_t>> index;  // hash, offset in present_
    index.reserve(static_cast<size_t>(window / block));
    std::vector<uint8_t> bytes(static_cast<size_t>(block));
    int filter_bits = 12;
    while ((uint64_t{1} << filter_bits) < 16 * (window / block)) ++filter_bits;
    const int filter_shift = 64 - filter_bits;
    std::vector<uint64_t> filter(size_t{1} << (filter_bits - 6), 0);
    const auto filter_bit = [filter_shift](uint64_t hash) { return hash >> filter_shift; };
    for (uint64_t at = rb; at + block <= re; at += block) {
      present_.Read(at, bytes.data(), bytes.size());
      const uint64_t hash = BlockHash(bytes.data(), bytes.size());
      index.emplace_back(hash, at);
      filter[filter_bit(hash) >> 6] |= uint64_t{1} << (filter_bit(hash) & 63);
    }
    std::sort(index.begin(), index.end());
    uint64_t top_power = 1;  // kPrime^(block - 1)
    for (uint64_t j = 1; j < block; ++j) top_power *= kPrime;

    std::vector<uint8_t> candidate(static_cast<size_t>(block));
    uint64_t literal_from = ob;
    uint64_t copied_r_end = rb;  // where the last copy ended in present_
    uint64_t copied_o_end = ob;
    uint64_t i = ob;
    bool hashed = false;
    uint64_t hash = 0;
    while (i + block <= oe) {
      if (!hashed) {
        earlier_.Read(i, bytes.data(), bytes.size());
        hash = BlockHash(bytes.data(), bytes.size());
        hashed = true;
      }
      std::optional<uint64_t> found;
      if (filter[filter_bit(hash) >> 6] & (uint64_t{1} << (filter_bit(hash) & 63))) {
        found = Lookup(index, hash, i, block, copied_o_end, copied_r_end, bytes, candidate);
      }
      if (!found) {
        if (i + block >= oe) break;
        hash = (hash - (uint64_t{earlier_.At(i)} + 1) * top_power) * kPrime +
               earlier_.At(i + block) + 1;
        ++i;
        continue;
      }
      const uint64_t at = *found;
      const uint64_t back = AgreeingBackward(earlier_, i, present_, at, std::min(i - literal_from, at));
      const uint64_t forward =
          block + AgreeingForward(earlier_, i + block, present_, at + block,
                                  std::min(oe - (i + block), present_.size() - (at + block)));
      Literal(literal_from, i - back, copied_r_end, at - back, window, block, refinement);
      AddCopy(at - back, back + forward);
      i += forward;
      literal_from = i;
      copied_o_end = i;
      copied_r_end = at + forward;
      hashed = false;
    }
    Literal(literal_from, oe, copied_r_end, re, window, block, refinement);
  }

  // The verified offset in present_ of earlier_[i, i + block) (its bytes in `bytes`), preferring
  // the one that goes on from the last copy; empty when none of the hash's blocks holds them.
  std::optional<uint64_t> Lookup(const std::vector<std::pair<uint64_t, uint64_t>>& index,
                                 uint64_t hash, uint64_t i, uint64_t block, uint64_t copied_o_end,
                                 uint64_t copied_r_end, std::vector<uint8_t>& bytes,
                                 std::vector<uint8_t>& candidate) {
    auto first = std::lower_bound(index.begin(), index.end(), std::make_pair(hash, uint64_t{0}));
    earlier_.Read(i, bytes.data(), bytes.size());
    const uint64_t expected = copied_r_end + (i - copied_o_end);
    std::optional<uint64_t> found;
    int compared = 0;
    for (auto it = first; it != index.end() && it->first == hash && compared < kMostCandidates;
         ++it, ++compared) {
      present_.Read(it->second, candidate.data(), candidate.size());
      if (std::memcmp(candidate.data(), bytes.data(), static_cast<size_t>(block)) != 0) continue;
      if (it->second == expected) return it->second;
      if (!found) found = it->second;
    }
    return found;
  }

  // earlier_[ob, oe), which the blocks of the window [.., ..) of size `window` did not find: kept
  // literally, or, when the blocks were coarse, looked for again with finer blocks in the part of
  // present_ between the copies around it, [rb, re).
  void Literal(uint64_t ob, uint64_t oe, uint64_t rb, uint64_t re, uint64_t window, uint64_t block,
               int refinement) {
    if (ob >= oe) return;
    if (block > kFinestBlock && refinement < kMostRefinements && oe - ob >= 2 * kFinestBlock &&
        rb < re && re - rb < window) {
      Match(ob, oe, rb, re, refinement + 1);
      return;
    }
    AddLiteral(ob, oe);
  }

  void AddCopy(uint64_t from, uint64_t length) {
    if (length == 0) return;
    if (!recipe_.steps.empty()) {
      RecipeStep& last = recipe_.steps.back();
      if (last.kind == RecipeStep::Kind::kCopy && last.from + last.length == from) {
        last.length += length;
        return;
      }
    }
    RecipeStep step;
    step.kind = RecipeStep::Kind::kCopy;
    step.from = from;
    step.length = length;
    recipe_.steps.push_back(std::move(step));
  }

  void AddLiteral(uint64_t ob, uint64_t oe) {
    if (ob >= oe) return;
    if (recipe_.steps.empty() || recipe_.steps.back().kind != RecipeStep::Kind::kLiteral) {
      RecipeStep step;
      step.kind = RecipeStep::Kind::kLiteral;
      recipe_.steps.push_back(std::move(step));
    }
    std::vector<uint8_t>& bytes = recipe_.steps.back().bytes;
    const size_t before = bytes.size();
    bytes.resize(before + static_cast<size_t>(oe - ob));
    earlier_.Read(ob, bytes.data() + before, static_cast<size_t>(oe - ob));
  }

  PagedBytes earlier_;
  PagedBytes present_;
  RestoreRecipe recipe_;
};

}  // namespace

uint64_t RestoreRecipe::LiteralBytes() const {
  uint64_t total = 0;
  for (const RecipeStep& step : steps) {
    if (step.kind == RecipeStep::Kind::kLiteral) total += step.bytes.size();
  }
  return total;
}

uint64_t RestoreRecipe::RestoredSize() const {
  uint64_t total = 0;
  for (const RecipeStep& step : steps) {
    total += step.kind == RecipeStep::Kind::kLiteral ? step.bytes.size() : step.length;
  }
  return total;
}

RestoreRecipe FindRestoreRecipe(Stream& earlier, Stream& present) {
  return RecipeFinder(earlier, present).Find();
}

bool RecipeRestores(const RestoreRecipe& recipe, Stream& present, Stream& earlier,
                    ContentDigest* earlier_digest, ContentDigest* present_digest,
                    uint64_t* present_size) {
  constexpr size_t kBlock = 32 * 1024;
  const std::unique_ptr<uint8_t[]> made = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  const std::unique_ptr<uint8_t[]> kept = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  DigestBuilder earlier_digest_builder;
  DigestBuilder present_digest_builder;
  // The present file's digest goes with the reads of the copies where they run forward, and
  // takes the bytes between and behind them as it passes: `hashed` is how far it has come.
  uint64_t hashed = 0;
  // Reads [at, at + n) of `present` into dst; false when it holds fewer bytes there.
  const auto read_present = [&](uint64_t at, uint8_t* dst, size_t n) {
    present.Seek(at);
    size_t got = 0;
    while (got < n) {
      const size_t more = present.Read(dst + got, n - got);
      if (more == 0) return false;
      got += more;
    }
    return true;
  };
  // Feeds `present` up to `to` into its digest, reading what the copies did not.
  const auto hash_present_to = [&](uint64_t to) {
    while (hashed < to) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, to - hashed));
      if (!read_present(hashed, made.get(), n)) return false;
      present_digest_builder.Add(made.get(), n);
      hashed += n;
    }
    return true;
  };
  earlier.Seek(0);
  // Compares the next n bytes of `earlier` with `bytes`.
  const auto agrees = [&](const uint8_t* bytes, size_t n) {
    size_t got = 0;
    while (got < n) {
      const size_t more = earlier.Read(kept.get() + got, n - got);
      if (more == 0) return false;
      got += more;
    }
    if (std::memcmp(kept.get(), bytes, n) != 0) return false;
    earlier_digest_builder.Add(bytes, n);
    return true;
  };
  for (const RecipeStep& step : recipe.steps) {
    if (step.kind == RecipeStep::Kind::kLiteral) {
      for (size_t at = 0; at < step.bytes.size(); at += kBlock) {
        const size_t n = std::min(kBlock, step.bytes.size() - at);
        if (!agrees(step.bytes.data() + at, n)) return false;
      }
      continue;
    }
    if (step.from > hashed && !hash_present_to(step.from)) return false;
    for (uint64_t done = 0; done < step.length;) {
      const uint64_t at = step.from + done;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, step.length - done));
      if (!read_present(at, made.get(), n)) return false;
      if (!agrees(made.get(), n)) return false;
      // The part of it that the digest has not passed yet.
      if (at + n > hashed && at <= hashed) {
        present_digest_builder.Add(made.get() + (hashed - at), static_cast<size_t>(at + n - hashed));
        hashed = at + n;
      }
      done += n;
    }
  }
  uint8_t more;
  if (earlier.Read(&more, 1) != 0) return false;
  // The rest of the present file, behind the last copy.
  present.Seek(hashed);
  for (;;) {
    const size_t n = present.Read(made.get(), kBlock);
    if (n == 0) break;
    present_digest_builder.Add(made.get(), n);
    hashed += n;
  }
  if (earlier_digest) *earlier_digest = earlier_digest_builder.Finish();
  if (present_digest) *present_digest = present_digest_builder.Finish();
  if (present_size) *present_size = hashed;
  return true;
}

void ApplyRestoreRecipe(const RestoreRecipe& recipe, Stream& present, Stream& out) {
  for (const RecipeStep& step : recipe.steps) {
    if (step.kind == RecipeStep::Kind::kLiteral) {
      out.Write(step.bytes.data(), step.bytes.size());
    } else {
      present.Seek(step.from);
      CopyBytes(present, out, step.length);
    }
  }
}

}  // namespace viva
