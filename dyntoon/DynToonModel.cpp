/*
 * Edits toon ramps and turns them into a single vertex strip. Tones are edited in a line, Regulate
 * puts the bands in order, EstimateVertexDataSize tells the room needed, and CreateVertexData
 * fills an area of that size. Estimates add up from line to cluster through addJoined, while
 * StripWriter writes the same layout in one pass; both must count joins under the same condition,
 * or the data won't fit the estimate. The container owns its clusters on the heap and tracks their
 * handles in a bit mask that moves in step with its list.
 */
#include "dyntoon/DynToonModel.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

#include "qocore/Heap.h"

namespace Qo::DynToon {

using Qo::Eva::EmColor32;
using Qo::Eva::EmDUtilVertexPCU0;

namespace {
constexpr uint32_t kVertexSize = sizeof(EmDUtilVertexPCU0);
// Each tone is a quad of its own with four vertices, so neighbouring bands share none and keep
// flat colours.
constexpr uint32_t kToneBytes = 4 * kVertexSize;
constexpr uint32_t kJoinBytes = 2 * kVertexSize;
// With a strip ending in C, D and the next starting with A, B, the join adds D, A. The run C D D A
// A B then yields CDD, DDA, DAA and AAB, four triangles without area.
constexpr uint32_t kJoinPrimitives = 4;
const DynToonRegulationParam kForward{1};

// Adds a member's counts to a total, with a join in front of every member but the first that
// has vertices.
void addJoined(uint32_t& bytes, uint32_t& primitives, uint32_t memberBytes, uint32_t memberPrimitives,
               bool joinable) {
  bytes += memberBytes;
  primitives += memberPrimitives;
  if (joinable && memberBytes != 0) {
    bytes += kJoinBytes;
    primitives += kJoinPrimitives;
  }
}
}  // namespace

uint32_t GetVertexSize() { return kVertexSize; }
uint32_t GetVertexStride() { return kVertexSize; }

void GetDegeneratedVertexDataSize(uint32_t* bytes, uint32_t* primitives) {
  if (bytes) *bytes = kJoinBytes;
  if (primitives) *primitives = kJoinPrimitives;
}

namespace detail {

// Writes one strip front to back. A join is reserved where the estimate counts one and filled
// when the next line writes its first vertex: the first reserved vertex repeats the vertex before
// the pair, the second the line's first vertex. When nothing of the area precedes the pair (the
// strip's leading lines or blocks are empty) the first reserved vertex repeats the line's first
// vertex as well, so the writer never reads outside the area or an unwritten vertex.
class StripWriter {
 public:
  explicit StripWriter(void* area) : base(static_cast<EmDUtilVertexPCU0*>(area)), cur(base) {}

  void reserveJoin() {
    if (pendingJoins == 0) pendingStart = cur;
    cur += 2;
    ++pendingJoins;
  }

  void writeLine(const DynToonLine& line, uint32_t y, uint32_t height, uint32_t width, float uScale, float vScale,
                 bool useOverride, EmColor32 overrideColour) {
    // Returns before the joins are filled, leaving any pending pair to the next line that has
    // tones.
    if (line.tones.empty()) return;
    const float top = static_cast<float>(y);
    const float bottom = static_cast<float>(y + height);
    const float w = static_cast<float>(width);
    auto vertex = [&](float x, float py, EmColor32 colour) {
      return EmDUtilVertexPCU0{x, py, 0.0f, colour, x * uScale, py * vScale};
    };
    const DynToonTone& first = line.tones.front();
    // Must equal the first vertex the loop below writes, override colour included, or the join
    // would no longer be made of repeated vertices.
    const EmDUtilVertexPCU0 firstVertex =
        vertex(w * first.start, bottom, useOverride ? overrideColour : first.color);
    for (int k = 0; k < pendingJoins; ++k) {
      EmDUtilVertexPCU0* pair = pendingStart + 2 * k;
      // For a second pending pair, pair[-1] is the vertex the previous round just stored, so
      // filling front to back matters.
      pair[0] = pair > base ? pair[-1] : firstVertex;
      pair[1] = firstVertex;
    }
    pendingJoins = 0;
    for (const DynToonTone& tone : line.tones) {
      // The override replaces the colour only; the bands keep their edges, so the vertex count
      // doesn't depend on it.
      const EmColor32 colour = useOverride ? overrideColour : tone.color;
      const float x0 = w * tone.start;
      const float x1 = w * tone.end;
      *cur++ = vertex(x0, bottom, colour);
      *cur++ = vertex(x0, top, colour);
      *cur++ = vertex(x1, bottom, colour);
      *cur++ = vertex(x1, top, colour);
    }
  }

  void writeBlock(const DynToonBlock& block, uint32_t y, uint32_t blockHeight, uint32_t width, float uScale,
                  float vScale, uint32_t overrideMask, EmColor32 overrideColour) {
    const uint32_t lineHeight = blockHeight >> 2;
    for (uint32_t i = 0; i < DynToonBlock::NUM_OF_TOON_LINES; ++i) {
      const DynToonLine& line = block.lines[i];
      if (i >= 1 && !line.tones.empty()) reserveJoin();
      writeLine(line, y + i * lineHeight, lineHeight, width, uScale, vScale, (overrideMask & (1u << i)) != 0,
                overrideColour);
    }
  }

  void writeCluster(const DynToonCluster& cluster, uint32_t clusterHeight, uint32_t width, float uScale,
                    float vScale, uint32_t overrideMask, EmColor32 overrideColour) {
    // A cluster of 64 rows gives blocks of 8 and, after writeBlock's split, lines of 2.
    const uint32_t blockHeight = clusterHeight >> 3;
    for (uint32_t b = 0; b < DynToonCluster::NUM_OF_TOON_BLOCKS; ++b) {
      const DynToonBlock& block = cluster.blocks[b];
      uint32_t bytes = 0;
      // Serves as the emptiness test: the byte count is zero exactly when none of the four lines
      // has a tone.
      block.EstimateVertexDataSize(&bytes, nullptr, nullptr);
      if (b >= 1 && bytes != 0) reserveJoin();
      writeBlock(block, b * blockHeight, blockHeight, width, uScale, vScale, overrideMask, overrideColour);
    }
  }

 private:
  EmDUtilVertexPCU0* base;
  // Next free vertex; it also steps over reserved pairs, which stay unwritten until writeLine
  // fills them.
  EmDUtilVertexPCU0* cur;
  EmDUtilVertexPCU0* pendingStart = nullptr;
  int pendingJoins = 0;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------------
// DynToonLine

// Out of memory the line stays as it was: the tone is left off.
void DynToonLine::CreateAddTone(const DynToonTone& tone) {
  try {
    tones.push_back(tone);
  } catch (const std::bad_alloc&) {
  }
}

void DynToonLine::CreateInsertTone(uint32_t index, const DynToonTone& tone) {
  // An index equal to the size is allowed and appends.
  if (index > tones.size()) return;
  try {
    tones.insert(tones.begin() + index, tone);
  } catch (const std::bad_alloc&) {
  }
}

void DynToonLine::DeleteTone(uint32_t index) {
  if (index >= tones.size()) return;
  tones.erase(tones.begin() + index);
}

void DynToonLine::DeleteAllTones(int32_t keepStorage) {
  if (keepStorage) {
    tones.clear();
  } else {
    // clear() keeps the capacity, so the storage is handed to a temporary that frees it at the end
    // of the statement.
    ToneList().swap(tones);
  }
}

void DynToonLine::GetNthTone(DynToonTone* out, uint32_t index) const {
  // Out of range, *out keeps its old value, so the caller should check GetNumberOfTones first.
  if (out && index < tones.size()) *out = tones[index];
}

int32_t DynToonLine::GetNumberOfTones() const { return static_cast<int32_t>(tones.size()); }

void DynToonLine::OverwriteTone(uint32_t index, const DynToonTone& tone) {
  if (index < tones.size()) tones[index] = tone;
}

void DynToonLine::UpdateNthTone(uint32_t index, const DynToonTone& tone) { OverwriteTone(index, tone); }

void DynToonLine::OverwriteToneColor(uint32_t index, const DynToonTone& tone) {
  // Only the colour is taken; the start and end passed in are ignored.
  if (index < tones.size()) tones[index].color = tone.color;
}

void DynToonLine::SwapTone(uint32_t i, uint32_t j) {
  // The ranges move along with the colours, so the bands may end up out of order. Regulate clamps
  // rather than sorts: 0–0.5 and 0.5–1 swapped and regulated forward become 0–1 and 1–1. Use
  // SwapToneColor to exchange colours and keep the layout.
  if (i < tones.size() && j < tones.size()) std::swap(tones[i], tones[j]);
}

void DynToonLine::SwapToneColor(uint32_t i, uint32_t j) {
  if (i < tones.size() && j < tones.size()) std::swap(tones[i].color, tones[j].color);
}

// Moves one band clear of a reference band, in place. Overlaps are removed but gaps stay: forward
// against 0.2–0.5, a band 0.4–0.8 becomes 0.5–0.8, while 0.6–0.8 is left as it is.
int32_t DynToonLine::regulateRangeInterference(float& start, float& end, float refEnd, float refStart,
                                               const DynToonRegulationParam* param) {
  const DynToonRegulationParam& p = param ? *param : kForward;
  int32_t changed = 0;
  if (p.forward) {
    // Taking the larger edge makes this work even for a reference band whose start and end are
    // reversed.
    const float m = std::max(refStart, refEnd);
    if (start < m) {
      start = m;
      changed = 1;
    }
    // Comes after the start has moved: a band 0.3–0.4 pushed to start at 0.5 collapses to 0.5–0.5
    // instead of turning inside out.
    if (start > end) {
      end = start;
      changed = 1;
    }
  } else {
    // Mirror case: against a reference of 0.5–0.9, an earlier band 0.3–0.7 is cut to 0.3–0.5.
    const float m = std::min(refStart, refEnd);
    if (m < end) {
      end = m;
      changed = 1;
    }
    if (end < start) {
      start = end;
      changed = 1;
    }
  }
  return changed;
}

int32_t DynToonLine::regulateRangeEnds(const DynToonRegulationParam*) {
  // front() and back() need at least one tone. With exactly one, both edges belong to it and it
  // becomes 0–1.
  if (tones.empty()) return 0;
  int32_t changed = 0;
  if (tones.front().start != 0.0f) {
    tones.front().start = 0.0f;
    changed = 1;
  }
  if (tones.back().end != 1.0f) {
    tones.back().end = 1.0f;
    return 1;
  }
  return changed;
}

int32_t DynToonLine::Regulate(const DynToonRegulationParam* param) {
  const DynToonRegulationParam& p = param ? *param : kForward;
  const size_t n = tones.size();
  if (n == 0) return 0;
  int32_t changed = 0;
  if (p.forward) {
    for (size_t k = 0; k < n; ++k) {
      // Stands in for the neighbour the last tone doesn't have; whatever is written to it is
      // dropped.
      DynToonTone scratch{0.0f, 0.0f, 0};
      DynToonTone& next = k + 1 < n ? tones[k + 1] : scratch;
      // The tone at k was already adjusted in the previous round, so a push travels along the
      // whole line in one pass.
      changed |= regulateRangeInterference(next.start, next.end, tones[k].end, tones[k].start, &p);
    }
  } else {
    // Testing before the decrement visits n - 1 down to 0 without the unsigned index wrapping.
    for (size_t k = n; k-- > 0;) {
      DynToonTone scratch{1.0f, 1.0f, 0};
      DynToonTone& prev = k > 0 ? tones[k - 1] : scratch;
      changed |= regulateRangeInterference(prev.start, prev.end, tones[k].end, tones[k].start, &p);
    }
  }
  // Runs last, so the outer edges land on 0 and 1 whatever the passes above did to them.
  changed |= regulateRangeEnds(&p);
  return changed ? 1 : 0;
}

void DynToonLine::EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const {
  if (vertexSize) *vertexSize = kVertexSize;
  if (!bytes && !primitives) return;
  const uint32_t n = static_cast<uint32_t>(tones.size());
  if (bytes) *bytes = kToneBytes * n;
  // A strip of 4n vertices has 4n - 2 triangles: three tones give 12 vertices and 10 triangles.
  // Zero is handled apart because 4 * 0 - 2 would wrap.
  if (primitives) *primitives = n == 0 ? 0 : 4 * n - 2;
}

void DynToonLine::CreateVertexData(void* vertices, uint32_t, uint32_t y, uint32_t height, uint32_t width,
                                   float uScale, float vScale, int32_t useOverride,
                                   EmColor32 overrideColour) const {
  // The byte count parameter isn't read, so the area must really hold what EstimateVertexDataSize
  // reports for this line.
  if (!vertices) return;
  detail::StripWriter(vertices).writeLine(*this, y, height, width, uScale, vScale, useOverride != 0,
                                          overrideColour);
}

// ---------------------------------------------------------------------------------------------------
// DynToonBlock

int32_t DynToonBlock::Regulate(const DynToonRegulationParam* param) {
  int32_t changed = 0;
  // The |= runs Regulate on every line; a short-circuiting || would stop at the first one that
  // reports a change.
  for (DynToonLine& line : lines) changed |= line.Regulate(param);
  return changed;
}

void DynToonBlock::EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const {
  if (vertexSize) *vertexSize = kVertexSize;
  if (!bytes && !primitives) return;
  uint32_t totalBytes = 0, totalPrimitives = 0;
  for (int i = 0; i < NUM_OF_TOON_LINES; ++i) {
    uint32_t b = 0, p = 0;
    lines[i].EstimateVertexDataSize(&b, &p, nullptr);
    // With one tone in each line: 4 * 4 + 3 * 2 = 22 vertices and 4 * 2 + 3 * 4 = 20 primitives,
    // as a strip of 22 vertices has.
    addJoined(totalBytes, totalPrimitives, b, p, i >= 1);
  }
  if (bytes) *bytes = totalBytes;
  if (primitives) *primitives = totalPrimitives;
}

void DynToonBlock::CreateVertexData(void* vertices, uint32_t, uint32_t y, uint32_t blockHeight, uint32_t width,
                                    float uScale, float vScale, uint32_t overrideMask,
                                    EmColor32 overrideColour) const {
  if (!vertices) return;
  detail::StripWriter(vertices).writeBlock(*this, y, blockHeight, width, uScale, vScale, overrideMask,
                                           overrideColour);
}

void DynToonBlock::EstimateBlockSize(uint32_t* height, uint32_t* width, uint32_t lineHeight, uint32_t lineWidth) {
  if (height) *height = 4 * lineHeight;
  if (width) *width = lineWidth;
}

// ---------------------------------------------------------------------------------------------------
// DynToonCluster

void DynToonCluster::ClearAllBlocks() {
  for (DynToonBlock& block : blocks) {
    // Passing 0 gives the tone storage back as well as emptying the line.
    for (uint32_t i = 0; i < DynToonBlock::NUM_OF_TOON_LINES; ++i) block.GetLine(i).DeleteAllTones(0);
  }
}

// One tone in each of the 32 lines is enough; whether the bands cover 0 to 1 isn't checked.
int32_t DynToonCluster::IsFullyFilled() const {
  for (const DynToonBlock& block : blocks) {
    for (uint32_t i = 0; i < DynToonBlock::NUM_OF_TOON_LINES; ++i) {
      if (block.GetLine(i).GetNumberOfTones() == 0) return 0;
    }
  }
  return 1;
}

int32_t DynToonCluster::Regulate(const DynToonRegulationParam* param) {
  int32_t changed = 0;
  for (DynToonBlock& block : blocks) changed |= block.Regulate(param);
  return changed;
}

void DynToonCluster::EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const {
  if (vertexSize) *vertexSize = kVertexSize;
  if (!bytes && !primitives) return;
  uint32_t totalBytes = 0, totalPrimitives = 0;
  for (int b = 0; b < NUM_OF_TOON_BLOCKS; ++b) {
    uint32_t bb = 0, bp = 0;
    blocks[b].EstimateVertexDataSize(&bb, &bp, nullptr);
    // Eight blocks of 22 vertices each come to 8 * 22 + 7 * 2 = 190 vertices and 8 * 20 + 7 * 4 =
    // 188 primitives.
    addJoined(totalBytes, totalPrimitives, bb, bp, b >= 1);
  }
  if (bytes) *bytes = totalBytes;
  if (primitives) *primitives = totalPrimitives;
}

void DynToonCluster::CreateVertexData(void* vertices, uint32_t, uint32_t clusterHeight, uint32_t width,
                                      float uScale, float vScale, uint32_t overrideMask,
                                      EmColor32 overrideColour) const {
  if (!vertices) return;
  detail::StripWriter(vertices).writeCluster(*this, clusterHeight, width, uScale, vScale, overrideMask,
                                             overrideColour);
}

void DynToonCluster::EstimateClusterSize(uint32_t* height, uint32_t* width, uint32_t lineHeight,
                                         uint32_t lineWidth) {
  // Eight blocks of four lines each, so a line height of 2 gives 64 rows.
  if (height) *height = 32 * lineHeight;
  if (width) *width = lineWidth;
}

// ---------------------------------------------------------------------------------------------------
// DynToonContainer

DynToonContainer::~DynToonContainer() { ReleaseDynToonClusterAll(); }

DynToonContainer* DynToonContainer::Instantiate(const char* file, int line, const char* function) {
  // Memory and construction are separate steps here, so the object must be ended with
  // Uninstantiate, which undoes both, and not with delete.
  void* memory = ::operator new(sizeof(DynToonContainer), file, line, function);
  if (!memory) return nullptr;
  return ::new (memory) DynToonContainer();
}

void DynToonContainer::Create(const void*, uint32_t) {}

void DynToonContainer::Uninstantiate() {
  // The destructor frees the clusters first and only then does the container's own memory go;
  // nothing may touch the object afterwards.
  this->~DynToonContainer();
  Qo::HeapFree(this);
}

void DynToonContainer::destroyCluster(DynToonCluster* cluster) {
  if (!cluster) return;
  cluster->~DynToonCluster();
  Qo::HeapFree(cluster);
}

// Takes the handle, then the memory, then the list entry, and each failure gives back what was
// taken before it. On success the list owns the cluster, and its handle bit stays set until
// release.
uint32_t DynToonContainer::createCluster(Position position, uint32_t handle) {
  // Handles stop at 30, so bit 31 is never set and a full container is still recognised by
  // findAvailableClusterHandle.
  if (handle > MAX_CLUSTER_HANDLE || !allocateClusterHandle(handle)) return TOON_CLUSTER_HANDLE_INVALID;
  void* memory = ::operator new(sizeof(DynToonCluster), nullptr, -1, nullptr);
  if (!memory) {
    freeClusterHandle(handle);
    return TOON_CLUSTER_HANDLE_INVALID;
  }
  DynToonCluster* cluster = ::new (memory) DynToonCluster();
  try {
    // Inserting may move the entries, so positions held by callers go stale; cluster pointers stay
    // valid, since the entries only point to the objects.
    clusters.insert(position, Entry{handle, cluster});
  } catch (const std::bad_alloc&) {
    // Out of memory for the list: no cluster, and its handle is free again.
    destroyCluster(cluster);
    freeClusterHandle(handle);
    return TOON_CLUSTER_HANDLE_INVALID;
  }
  return handle;
}

uint32_t DynToonContainer::CreateAddDynToonCluster(uint32_t handle) { return createCluster(clusters.end(), handle); }

uint32_t DynToonContainer::CreateAddDynToonCluster() {
  // With all 31 handles in use the search yields 31, which createCluster rejects, so the caller
  // gets TOON_CLUSTER_HANDLE_INVALID.
  return createCluster(clusters.end(), findAvailableClusterHandle());
}

uint32_t DynToonContainer::CreateInsertDynToonCluster(Position position, uint32_t handle) {
  return createCluster(position, handle);
}

uint32_t DynToonContainer::CreateInsertDynToonCluster(Position position) {
  return createCluster(position, findAvailableClusterHandle());
}

void DynToonContainer::ReleaseDynToonCluster(uint32_t handle) {
  // For a handle that was never issued the bit is already clear and the search below finds
  // nothing, so the call has no effect.
  freeClusterHandle(handle);
  auto it = GetClusterRegisteredPosition(handle);
  if (it == clusters.end()) return;
  destroyCluster(it->cluster);
  // Erasing keeps the order of the rest but shifts later clusters down one index; their handles
  // don't change.
  clusters.erase(it);
}

void DynToonContainer::ReleaseDynToonClusterAll() {
  for (Entry& entry : clusters) {
    freeClusterHandle(entry.handle);
    destroyCluster(entry.cluster);
    entry.cluster = nullptr;
  }
  // Entries are dropped only after the loop, so the list isn't altered while it is being walked.
  clusters.clear();
}

DynToonCluster* DynToonContainer::GetToonCluster(uint32_t handle) {
  auto it = GetClusterRegisteredPosition(handle);
  return it == clusters.end() ? nullptr : it->cluster;
}

const DynToonCluster* DynToonContainer::GetToonCluster(uint32_t handle) const {
  for (const Entry& entry : clusters) {
    if (entry.handle == handle) return entry.cluster;
  }
  return nullptr;
}

// Counts mask bits instead of list entries; the two agree because creating and releasing a cluster
// change both.
int32_t DynToonContainer::GetDynToonClusterNum() const { return std::popcount(usedHandles); }

uint32_t DynToonContainer::GetFirstDynToonClusterHandle() const {
  // First means first in list order, which insertion can change, and not the lowest handle.
  return clusters.empty() ? TOON_CLUSTER_HANDLE_INVALID : clusters.front().handle;
}

uint32_t DynToonContainer::GetDynToonClusterHandleAtIndex(int32_t index) const {
  return IsDynToonClusterIndexValid(index) ? clusters[static_cast<size_t>(index)].handle
                                           : TOON_CLUSTER_HANDLE_INVALID;
}

int32_t DynToonContainer::IsDynToonClusterIndexValid(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < clusters.size() ? 1 : 0;
}

void DynToonContainer::GetDynToonClusterHandleList(std::vector<uint32_t>& handles) const {
  for (const Entry& entry : clusters) {
    // Appends in list order without clearing the vector. The range test comes first so the shift
    // stays within 32 bits.
    if (entry.handle < 32 && (usedHandles & (1u << entry.handle))) handles.push_back(entry.handle);
  }
}

int32_t DynToonContainer::GetClusterRegisteredIndex(uint32_t handle) const {
  for (size_t i = 0; i < clusters.size(); ++i) {
    if (clusters[i].handle == handle) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t DynToonContainer::GetClusterRegisteredIndex(ConstPosition position) const {
  // The position must come from this container's list; the end position gives the number of
  // entries.
  return static_cast<int32_t>(position - clusters.begin());
}

DynToonContainer::Position DynToonContainer::GetClusterRegisteredPosition(uint32_t handle) {
  return std::find_if(clusters.begin(), clusters.end(), [handle](const Entry& e) { return e.handle == handle; });
}

void DynToonContainer::EstimateTextureSize(uint32_t* width, uint32_t* height, uint32_t lineHeight,
                                           uint32_t lineWidth) {
  if (width) *width = lineWidth;
  if (height) *height = 32 * lineHeight;
}

int32_t DynToonContainer::allocateClusterHandle(uint32_t handle) {
  // A handle already in use is refused, so no two entries share one and the first match in a
  // search is the only match.
  if (handle >= 32 || (usedHandles & (1u << handle))) return 0;
  usedHandles |= 1u << handle;
  return 1;
}

// With handles 0, 1 and 3 in use the mask is 1011: adding 1 gives 1100, masking leaves 0100,
// subtracting 1 leaves 0011, and its two bits name handle 2.
uint32_t DynToonContainer::findAvailableClusterHandle() const {
  // The run of set bits below the lowest clear bit, counted: that count is the bit's index.
  return static_cast<uint32_t>(std::popcount(((usedHandles + 1) & ~usedHandles) - 1));
}

void DynToonContainer::freeClusterHandle(uint32_t handle) {
  // Only handles the container can have issued name a bit; larger values would shift past the mask.
  if (handle < 32) usedHandles &= ~(1u << handle);
}

}  // namespace Qo::DynToon
