// Transfers of the immediate context: clears, copies, updates, resolves, maps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Codec.h"
#include "Context.h"
#include "Device.h"
#include "Journal.h"
#include "ThreadPool.h"

namespace d3d11sw {

using journal::Box;
using journal::Floats;
using journal::Flt;
using journal::Join;
using journal::Num;
using journal::Obj;

namespace {

// Which usages and CPU access each map type needs.
struct MapRule {
  D3D11_MAP type;
  D3D11_USAGE usage;
  UINT cpuAccess;
  bool buffersOnly;
  bool waits;  // the map must wait for the device's writes (the latency knob applies)
};
constexpr MapRule kMapRules[] = {
    {D3D11_MAP_READ, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ, false, true},
    {D3D11_MAP_WRITE, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE, false, true},
    {D3D11_MAP_READ_WRITE, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, false, true},
    {D3D11_MAP_WRITE_DISCARD, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, false, false},
    {D3D11_MAP_WRITE_NO_OVERWRITE, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, true, false},
};

const MapRule* FindMapRule(D3D11_MAP type) {
  for (const MapRule& rule : kMapRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

bool AnyMapped(const ResourceCore& r) {
  return std::any_of(r.mapped.begin(), r.mapped.end(), [](uint8_t m) { return m != 0; });
}

// A region of one subresource in texels: [x0, x1) x [y0, y1) x [z0, z1).
struct Region {
  UINT x0, y0, z0, x1, y1, z1;
  bool Empty() const { return x0 >= x1 || y0 >= y1 || z0 >= z1; }
};

Region Whole(const SubresourceLayout& layout) { return {0, 0, 0, layout.width, layout.height, layout.depth}; }

// The box's region, or the whole subresource without one.
Region RegionOf(const D3D11_BOX* box, const SubresourceLayout& layout) {
  return box ? Region{box->left, box->top, box->front, box->right, box->bottom, box->back} : Whole(layout);
}

// The layout copies and updates move bytes by: a buffer's is one byte per element.
const FormatInfo& CopyFormat(const ResourceCore& r) {
  return r.IsBuffer() ? GetFormatInfo(DXGI_FORMAT_R8_UINT) : r.Format();
}

// A destination region is its origin plus the box's extent, which can wrap past zero; a wrapped
// region has its far edge before its origin and is never inside.
bool Inside(const Region& region, const SubresourceLayout& layout) {
  return region.x0 <= region.x1 && region.y0 <= region.y1 && region.z0 <= region.z1 && region.x1 <= layout.width &&
         region.y1 <= layout.height && region.z1 <= layout.depth;
}

// Block formats address whole 4x4 blocks; a region edge may stop short only at the texture edge.
bool BlockAligned(const FormatInfo& format, const Region& region, const SubresourceLayout& layout) {
  const UINT b = format.blockSize;
  if (b == 1) return true;
  return region.x0 % b == 0 && region.y0 % b == 0 && (region.x1 % b == 0 || region.x1 == layout.width) &&
         (region.y1 % b == 0 || region.y1 == layout.height);
}

// Transfers big enough to pay for the pool's hand-off are split over its threads: a whole
// transfer of at least kPooledBytes (copies and updates: kPooledCopyBytes), in jobs of about
// kJobBytes (see SplitBytes). Every item (a row, a piece of a run of rows, a run of texels) belongs
// to exactly one job and is written as the serial loop writes it, so the bytes do not depend on
// the thread count; only how the items are grouped into jobs does.
// A copy of 640 x 360 four-byte texels (900 KiB) whose bytes come from memory takes about two
// thirds of its one-thread time on eight threads in three jobs, and about two fifths in eight; one
// of 480 x 270 (506 KiB) gains nothing, so the copies' line lies between. A clear of the same
// 900 KiB, which only writes, gains nothing from the pool.
constexpr size_t kPooledBytes = size_t{1} << 20;
constexpr size_t kPooledCopyBytes = size_t{512} << 10;
constexpr size_t kJobBytes = size_t{256} << 10;

// work(first, last) over the items [0, items), `totalBytes` in all, on the calling thread or, from
// `pooledFrom` bytes, in jobs of consecutive items over the pool.
template <class Work>
void SplitBytes(ThreadPool& pool, size_t items, size_t totalBytes, size_t pooledFrom, const Work& work) {
  const unsigned threads = pool.ThreadCount();
  if (threads <= 1 || items < 2 || totalBytes < pooledFrom) {
    work(size_t{0}, items);
    return;
  }
  // Jobs of about kJobBytes, but always a whole number of rounds of the pool's threads (up to
  // four, so that a thread slowed by other work does not hold up the rest), and the items shared
  // out evenly: the transfer ends when its last job does, and 14 jobs on 8 threads, or 3 on 8,
  // left threads idle while others did a second job.
  const size_t round = size_t{threads} * kJobBytes;
  const size_t rounds = std::clamp<size_t>((totalBytes + round / 2) / round, 1, 4);
  const size_t jobs = std::min(items, rounds * threads);
  pool.Run(static_cast<uint32_t>(jobs), [&](uint32_t job) { work(items * job / jobs, items * (job + 1) / jobs); });
}

// SplitBytes over items of `itemBytes` bytes each, from kPooledBytes.
template <class Work>
void SplitItems(ThreadPool& pool, size_t items, size_t itemBytes, const Work& work) {
  SplitBytes(pool, items, items * itemBytes, kPooledBytes, work);
}

// A run of bytes longer than this is cut into pieces of this size, so that the pool can share out a
// copy that is one long run, the jobs within a piece of one another (a job copies its consecutive
// pieces of a run at once, so small pieces cost nothing).
constexpr size_t kPieceBytes = size_t{16} << 10;

// Copies `slices` x `rows` rows of `rowBytes` bytes each; row y of slice z starts at
// z * depthPitch + y * rowPitch on either side. Rows never overlap one another (they may lie in
// the same storage as rows of the other side, in another subresource), so rows copy independently.
// Rows (and slices) that follow one another without a gap on both sides, as whole rows of tightly
// packed subresources do, are one run of bytes copied at once: most copies are of whole textures,
// and a copy per row costs more than the bytes on narrow rows.
void CopyRows(ThreadPool& pool, uint8_t* to, size_t toRowPitch, size_t toDepthPitch, const uint8_t* from,
              size_t fromRowPitch, size_t fromDepthPitch, size_t rowBytes, size_t rows, size_t slices) {
  // runsPerSlice runs of runBytes bytes a slice, each at a row's start.
  size_t runBytes = rowBytes, runsPerSlice = rows;
  if (rows > 1 && rowBytes == toRowPitch && rowBytes == fromRowPitch) {
    runBytes = rowBytes * rows;
    runsPerSlice = 1;
  }
  if (runsPerSlice == 1 && slices > 1 && runBytes == toDepthPitch && runBytes == fromDepthPitch) {
    runBytes *= slices;
    slices = 1;
  }
  const size_t pieceBytes = std::min(runBytes, kPieceBytes);
  const size_t piecesPerRun = (runBytes + pieceBytes - 1) / pieceBytes;
  const size_t runs = slices * runsPerSlice;
  SplitBytes(pool, runs * piecesPerRun, runs * runBytes, kPooledCopyBytes, [&](size_t first, size_t last) {
    // The pieces of one run that fall to this job are copied together.
    for (size_t i = first; i < last;) {
      const size_t run = i / piecesPerRun, end = std::min(last, (run + 1) * piecesPerRun);
      const size_t z = run / runsPerSlice, y = run % runsPerSlice;
      const size_t begin = (i % piecesPerRun) * pieceBytes;
      const size_t stop = std::min(runBytes, (end - run * piecesPerRun) * pieceBytes);
      std::memmove(to + z * toDepthPitch + y * toRowPitch + begin, from + z * fromDepthPitch + y * fromRowPitch + begin,
                   stop - begin);
      i = end;
    }
  });
}

// Copies the bytes of a region between two subresources of formats with equal layouts.
void CopyRegion(ThreadPool& pool, const ResourceCore& dst, UINT dstSub, UINT dx, UINT dy, UINT dz,
                const ResourceCore& src, UINT srcSub, const Region& region) {
  const FormatInfo& format = CopyFormat(src);
  const SubresourceLayout& s = src.Layout(srcSub);
  const SubresourceLayout& d = dst.Layout(dstSub);
  const UINT b = format.blockSize;
  const size_t rowBytes = static_cast<size_t>((region.x1 - region.x0 + b - 1) / b) * format.bytes;
  const size_t rows = (region.y1 - region.y0 + b - 1) / b;
  const uint8_t* from = src.Data(srcSub) + static_cast<size_t>(region.z0) * s.depthPitch +
                        static_cast<size_t>(region.y0 / b) * s.rowPitch + static_cast<size_t>(region.x0 / b) * format.bytes;
  uint8_t* to = dst.Data(dstSub) + static_cast<size_t>(dz) * d.depthPitch + static_cast<size_t>(dy / b) * d.rowPitch +
                static_cast<size_t>(dx / b) * format.bytes;
  CopyRows(pool, to, d.rowPitch, d.depthPitch, from, s.rowPitch, s.depthPitch, rowBytes, rows, region.z1 - region.z0);
}

// Fills texels with a texel pattern; where a selection mask is given only its bits are written.
// A run of texels set to one texel's bytes. Unmasked: the texel once, then the filled part copied
// after itself (in pieces of at most 16 KiB, each a whole number of texels), so that the copies run
// at the speed of memory instead of one small copy per texel. Masked (depth or stencil alone):
// whole 32- or 64-bit words where the texel is one, else byte by byte.
void FillTexels(uint8_t* start, size_t texelCount, const uint8_t* texel, const uint8_t* select, UINT texelBytes) {
  if (texelCount == 0) return;
  if (select == nullptr) {
    const size_t total = texelCount * texelBytes;
    const size_t piece = (size_t{16} << 10) / texelBytes * texelBytes;
    std::memcpy(start, texel, texelBytes);
    size_t filled = texelBytes;
    while (filled < total) {
      const size_t n = std::min({filled, total - filled, piece});
      std::memcpy(start + filled, start, n);
      filled += n;
    }
    return;
  }
  auto masked = [&](auto word) {
    using Word = decltype(word);
    Word value, keep;
    std::memcpy(&value, texel, sizeof(Word));
    std::memcpy(&keep, select, sizeof(Word));
    value &= keep;
    keep = static_cast<Word>(~keep);
    for (size_t i = 0; i < texelCount; ++i) {
      Word w;
      std::memcpy(&w, start + i * sizeof(Word), sizeof(Word));
      w = static_cast<Word>((w & keep) | value);
      std::memcpy(start + i * sizeof(Word), &w, sizeof(Word));
    }
  };
  if (texelBytes == 4) return masked(uint32_t{});
  if (texelBytes == 8) return masked(uint64_t{});
  for (size_t i = 0; i < texelCount; ++i) {
    uint8_t* out = start + i * texelBytes;
    for (UINT k = 0; k < texelBytes; ++k)
      out[k] = static_cast<uint8_t>((out[k] & ~select[k]) | (texel[k] & select[k]));
  }
}

// FillTexels over the pool: the run cut into pieces of whole texels.
void FillRun(ThreadPool& pool, uint8_t* start, size_t texelCount, const uint8_t* texel, const uint8_t* select,
             UINT texelBytes) {
  SplitItems(pool, texelCount, texelBytes, [&](size_t first, size_t last) {
    FillTexels(start + first * texelBytes, last - first, texel, select, texelBytes);
  });
}

// Fills what a target view covers.
void FillView(ThreadPool& pool, const ViewCore& view, const uint8_t* texel, const uint8_t* select) {
  ResourceCore& r = *view.Resource();
  const UINT bytes = view.Format().bytes;
  if (r.IsBuffer()) {
    FillRun(pool, r.Data(0) + static_cast<size_t>(view.firstElement) * bytes, view.elementCount, texel, select, bytes);
    return;
  }
  const bool wSlices = view.wSlices;
  const UINT slices = wSlices ? 1 : view.sliceCount;
  for (UINT s = 0; s < slices; ++s) {
    const UINT sub = view.firstMip + (view.firstSlice + (wSlices ? 0 : s)) * r.mipLevels;
    const SubresourceLayout& layout = r.Layout(sub);
    const UINT z0 = wSlices ? view.firstSlice : 0;
    const UINT z1 = wSlices ? view.firstSlice + view.sliceCount : layout.depth;
    for (UINT z = z0; z < z1; ++z) {
      // Rows are tightly packed, so one slice is one run of texels.
      FillRun(pool, r.Data(sub) + static_cast<size_t>(z) * layout.depthPitch,
              static_cast<size_t>(layout.width) * layout.height, texel, select, bytes);
    }
  }
}

// A clear whose written bits are all zero, of a resource still known to be zero, changes nothing.
bool ClearChangesNothing(const ViewCore& view, const uint8_t* texel, const uint8_t* select) {
  const ResourceCore* r = view.Resource();
  if (r == nullptr || !r->KnownZero()) return false;
  for (UINT i = 0; i < view.Format().bytes; ++i) {
    if ((texel[i] & (select != nullptr ? select[i] : 0xFF)) != 0) return false;
  }
  return true;
}

// Zeros copied into a resource that holds only zeros change nothing.
bool CopyChangesNothing(const ResourceCore& dst, const ResourceCore& src) { return dst.KnownZero() && src.KnownZero(); }

// What a clear or copy that changes nothing still does: the pages it would have written are put in
// place. Left untouched, they would come one fault at a time in the first draw that reads or writes
// them (a read first maps the shared zero page, and the write after it faults again), which costs
// more than taking them here, all at once and over the pool.
void TouchView(ThreadPool& pool, const ViewCore& view) {
  const ResourceCore& r = *view.Resource();
  if (r.IsBuffer()) {
    r.TouchPages(pool, 0);
    return;
  }
  const UINT slices = view.wSlices ? 1 : view.sliceCount;
  for (UINT s = 0; s < slices; ++s) r.TouchPages(pool, view.firstMip + (view.firstSlice + s) * r.mipLevels);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

HRESULT Context::Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) {
  D3D11SW_JOURNAL("Map", Obj(*m_device, resource), Num(sub), Num(type), journal::Hex(flags));
  D3D11SW_CHECK_RELEASED(m_device, "Map", resource);
  const auto refuse = [this](const char* reason, HRESULT code) {
    m_device->Refuse("Map", reason, code);
    return code;
  };
  ResourceCore* r = ToResource(resource, m_device);
  if (r == nullptr || mapped == nullptr || sub >= r->SubresourceCount())
    return refuse("resource or subresource", E_INVALIDARG);
  const MapRule* rule = FindMapRule(type);
  if (rule == nullptr || (flags & ~UINT{D3D11_MAP_FLAG_DO_NOT_WAIT})) return refuse("map type or flags", E_INVALIDARG);
  if (r->usage != rule->usage || (r->cpuAccessFlags & rule->cpuAccess) != rule->cpuAccess ||
      (rule->buffersOnly && !r->IsBuffer())) {
    return refuse("map type not allowed for the resource's usage", E_INVALIDARG);
  }
  if (!rule->waits && (flags & D3D11_MAP_FLAG_DO_NOT_WAIT)) return refuse("DO_NOT_WAIT on a dynamic map", E_INVALIDARG);
  if (m_type == D3D11_DEVICE_CONTEXT_DEFERRED)
    return refuse("a deferred context executes nothing", DXGI_ERROR_INVALID_CALL);
  if (r->mapped[sub]) return refuse("subresource already mapped", E_INVALIDARG);
  if (rule->waits && FAILED(m_device->MapFailure())) return m_device->MapFailure();
  if (rule->waits && r->pendingPolls > 0) {
    if (flags & D3D11_MAP_FLAG_DO_NOT_WAIT) {
      --r->pendingPolls;
      return DXGI_ERROR_WAS_STILL_DRAWING;
    }
    r->pendingPolls = 0;  // a waiting map waits
  }
  if (type == D3D11_MAP_WRITE_DISCARD && !r->Discard(m_device->Poison())) return E_OUTOFMEMORY;
  const SubresourceLayout& layout = r->Layout(sub);
  mapped->pData = r->Data(sub);
  mapped->RowPitch = layout.rowPitch;
  mapped->DepthPitch = layout.depthPitch;
  r->mapped[sub] = 1;
  return S_OK;
}

void Context::Unmap(ID3D11Resource* resource, UINT sub) {
  D3D11SW_JOURNAL("Unmap", Obj(*m_device, resource), Num(sub));
  D3D11SW_CHECK_RELEASED(m_device, "Unmap", resource);
  ResourceCore* r = ToResource(resource, m_device);
  if (r == nullptr || sub >= r->SubresourceCount() || !r->mapped[sub]) {
    Refuse("Unmap", "subresource not mapped", E_INVALIDARG);
    return;
  }
  r->mapped[sub] = 0;
}

// ---------------------------------------------------------------------------------------------------

void Context::ClearRenderTargetView(ID3D11RenderTargetView* target, const FLOAT color[4]) {
  D3D11SW_JOURNAL("ClearRenderTargetView", Obj(*m_device, target), Floats(color, 4));
  D3D11SW_CHECK_RELEASED(m_device, "ClearRenderTargetView", target);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred("ClearRenderTargetView")) return;
  RenderTargetView* view = ToView(target, m_device);
  if (view == nullptr || color == nullptr) {
    Refuse("ClearRenderTargetView", "view or colour missing", E_INVALIDARG);
    return;
  }
  uint8_t texel[16] = {};
  EncodeTexel(view->Format(), color, texel);
  if (m_device->DrawingEnabled()) {
    if (ClearChangesNothing(*view, texel, nullptr)) {
      TouchView(m_device->Pool(), *view);
    } else {
      FillView(m_device->Pool(), *view, texel, nullptr);
    }
  }
  MarkWritten(view->Resource());
}

void Context::ClearDepthStencilView(ID3D11DepthStencilView* target, UINT flags, FLOAT depth, UINT8 stencil) {
  D3D11SW_JOURNAL("ClearDepthStencilView", Obj(*m_device, target), Num(flags), Flt(depth), Num(stencil));
  D3D11SW_CHECK_RELEASED(m_device, "ClearDepthStencilView", target);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred("ClearDepthStencilView")) return;
  DepthStencilView* view = ToView(target, m_device);
  if (view == nullptr || (flags & ~UINT{D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL})) {
    Refuse("ClearDepthStencilView", "view or flags", E_INVALIDARG);
    return;
  }
  const FormatInfo& format = view->Format();
  UINT mask = 0;
  if (flags & D3D11_CLEAR_DEPTH) mask |= 1;
  if ((flags & D3D11_CLEAR_STENCIL) && HasStencil(view->format)) mask |= 2;
  if (mask == 0) return;
  const float clamped = std::isnan(depth) ? 0.0f : std::clamp(depth, 0.0f, 1.0f);
  const float values[4] = {clamped, static_cast<float>(stencil), 0.0f, 0.0f};
  uint8_t texel[16] = {};
  EncodeTexel(format, values, texel);
  // Bits of the selected planes: encode all-ones planes into an empty texel.
  uint8_t select[16] = {};
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    if (!(mask & (1u << c.channel))) continue;
    for (UINT bit = c.bitOffset; bit < c.bitOffset + c.bits; ++bit)
      select[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  if (m_device->DrawingEnabled()) {
    if (ClearChangesNothing(*view, texel, select)) {
      TouchView(m_device->Pool(), *view);
    } else {
      FillView(m_device->Pool(), *view, texel, select);
    }
  }
  MarkWritten(view->Resource());
}

// ---------------------------------------------------------------------------------------------------

void Context::CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) {
  const char* call = "CopyResource";
  D3D11SW_JOURNAL(call, Obj(*m_device, dstResource), Obj(*m_device, srcResource));
  D3D11SW_CHECK_RELEASED(m_device, call, dstResource);
  D3D11SW_CHECK_RELEASED(m_device, call, srcResource);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred(call)) return;
  ResourceCore* dst = ToResource(dstResource, m_device);
  ResourceCore* src = ToResource(srcResource, m_device);
  if (dst == nullptr || src == nullptr || dst == src) {
    Refuse(call, "resources missing or the same", E_INVALIDARG);
    return;
  }
  const bool sameShape = dst->dimension == src->dimension && dst->width == src->width && dst->height == src->height &&
                         dst->depth == src->depth && dst->mipLevels == src->mipLevels &&
                         dst->arraySize == src->arraySize && dst->sampleCount == src->sampleCount;
  const bool formatsMatch = dst->IsBuffer() || SameFamily(dst->format, src->format);
  if (!sameShape || !formatsMatch || dst->usage == D3D11_USAGE_IMMUTABLE || AnyMapped(*dst) || AnyMapped(*src)) {
    Refuse(call, "shape, format family, usage or map state", E_INVALIDARG);
    return;
  }
  const bool nothing = CopyChangesNothing(*dst, *src);
  for (UINT sub = 0; sub < src->SubresourceCount() && m_device->DrawingEnabled(); ++sub) {
    if (nothing) {
      dst->TouchPages(m_device->Pool(), sub);
    } else {
      CopyRegion(m_device->Pool(), *dst, sub, 0, 0, 0, *src, sub, Whole(src->Layout(sub)));
    }
  }
  MarkWritten(dst);
}

void Context::CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSub, UINT dstX, UINT dstY, UINT dstZ,
                                    ID3D11Resource* srcResource, UINT srcSub, const D3D11_BOX* box) {
  const char* call = "CopySubresourceRegion";
  D3D11SW_JOURNAL(call, Obj(*m_device, dstResource), Num(dstSub), Num(dstX), Num(dstY), Num(dstZ),
                  Obj(*m_device, srcResource), Num(srcSub), Box(box));
  D3D11SW_CHECK_RELEASED(m_device, call, dstResource);
  D3D11SW_CHECK_RELEASED(m_device, call, srcResource);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred(call)) return;
  ResourceCore* dst = ToResource(dstResource, m_device);
  ResourceCore* src = ToResource(srcResource, m_device);
  if (dst == nullptr || src == nullptr || dstSub >= dst->SubresourceCount() || srcSub >= src->SubresourceCount()) {
    Refuse(call, "resources or subresources", E_INVALIDARG);
    return;
  }
  const bool formatsMatch =
      dst->IsBuffer() ? src->IsBuffer() : (!src->IsBuffer() && SameFamily(dst->format, src->format));
  if (!formatsMatch || dst->sampleCount != src->sampleCount || dst->usage == D3D11_USAGE_IMMUTABLE ||
      dst->mapped[dstSub] || src->mapped[srcSub]) {
    Refuse(call, "format family, sample count, usage or map state", E_INVALIDARG);
    return;
  }
  const SubresourceLayout& s = src->Layout(srcSub);
  const SubresourceLayout& d = dst->Layout(dstSub);
  const Region region = RegionOf(box, s);
  if (region.Empty()) return;  // an empty box copies nothing
  const Region target{
      dstX, dstY, dstZ, dstX + (region.x1 - region.x0), dstY + (region.y1 - region.y0), dstZ + (region.z1 - region.z0)};
  const FormatInfo& format = CopyFormat(*src);
  // Depth-stencil and multisample surfaces copy only whole subresources.
  const bool whole =
      !(src->bindFlags & D3D11_BIND_DEPTH_STENCIL || src->sampleCount > 1) ||
      (region.x0 == 0 && region.y0 == 0 && region.z0 == 0 && region.x1 == s.width && region.y1 == s.height &&
       region.z1 == s.depth && dstX == 0 && dstY == 0 && dstZ == 0 && d.width == s.width && d.height == s.height);
  const bool overlapping = dst == src && dstSub == srcSub;
  if (!Inside(region, s) || !Inside(target, d) || !BlockAligned(format, region, s) ||
      !BlockAligned(format, target, d) || !whole || overlapping) {
    Refuse(call, "box outside the subresource, misaligned, partial depth or multisample copy, or overlap",
           E_INVALIDARG);
    return;
  }
  if (m_device->DrawingEnabled()) {
    if (CopyChangesNothing(*dst, *src)) {
      dst->TouchPages(m_device->Pool(), dstSub);
    } else {
      CopyRegion(m_device->Pool(), *dst, dstSub, dstX, dstY, dstZ, *src, srcSub, region);
    }
  }
  MarkWritten(dst);
}

void Context::UpdateSubresource(ID3D11Resource* dstResource, UINT dstSub, const D3D11_BOX* box, const void* data,
                                UINT rowPitch, UINT depthPitch) {
  const char* call = "UpdateSubresource";
  D3D11SW_JOURNAL(call, Obj(*m_device, dstResource), Num(dstSub), Box(box), data ? "data" : "null", Num(rowPitch),
                  Num(depthPitch));
  D3D11SW_CHECK_RELEASED(m_device, call, dstResource);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred(call)) return;
  ResourceCore* dst = ToResource(dstResource, m_device);
  if (dst == nullptr || data == nullptr || dstSub >= dst->SubresourceCount()) {
    Refuse(call, "resource, subresource or data", E_INVALIDARG);
    return;
  }
  if (dst->usage != D3D11_USAGE_DEFAULT || (dst->bindFlags & D3D11_BIND_DEPTH_STENCIL) || dst->sampleCount > 1 ||
      dst->mapped[dstSub]) {
    Refuse(call, "only default-usage resources that are neither depth-stencil nor multisample", E_INVALIDARG);
    return;
  }
  const SubresourceLayout& d = dst->Layout(dstSub);
  const Region region = RegionOf(box, d);
  const FormatInfo& format = CopyFormat(*dst);
  if ((box && (dst->bindFlags & D3D11_BIND_CONSTANT_BUFFER)) || !Inside(region, d) ||
      !BlockAligned(format, region, d)) {
    Refuse(call, "box outside the subresource or partial constant-buffer update", E_INVALIDARG);
    return;
  }
  if (region.Empty()) return;
  if (!m_device->DrawingEnabled()) {
    MarkWritten(dst);
    return;
  }
  const UINT b = format.blockSize;
  const size_t rowBytes = static_cast<size_t>((region.x1 - region.x0 + b - 1) / b) * format.bytes;
  const size_t rows = (region.y1 - region.y0 + b - 1) / b;
  uint8_t* to = dst->Data(dstSub) + static_cast<size_t>(region.z0) * d.depthPitch +
                static_cast<size_t>(region.y0 / b) * d.rowPitch + static_cast<size_t>(region.x0 / b) * format.bytes;
  CopyRows(m_device->Pool(), to, d.rowPitch, d.depthPitch, static_cast<const uint8_t*>(data), rowPitch, depthPitch,
           rowBytes, rows, region.z1 - region.z0);
  MarkWritten(dst);
}

// A multisample surface keeps one value per pixel, so resolving is a copy of that value.
void Context::ResolveSubresource(ID3D11Resource* dstResource, UINT dstSub, ID3D11Resource* srcResource, UINT srcSub,
                                 DXGI_FORMAT format) {
  const char* call = "ResolveSubresource";
  D3D11SW_JOURNAL(call, Obj(*m_device, dstResource), Num(dstSub), Obj(*m_device, srcResource), Num(srcSub),
                  Num(format));
  D3D11SW_CHECK_RELEASED(m_device, call, dstResource);
  D3D11SW_CHECK_RELEASED(m_device, call, srcResource);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred(call)) return;
  ResourceCore* dst = ToResource(dstResource, m_device);
  ResourceCore* src = ToResource(srcResource, m_device);
  if (dst == nullptr || src == nullptr || dst == src || dst->IsBuffer() || src->IsBuffer() ||
      dstSub >= dst->SubresourceCount() || srcSub >= src->SubresourceCount()) {
    Refuse(call, "resources or subresources", E_INVALIDARG);
    return;
  }
  if (src->sampleCount <= 1 || dst->sampleCount != 1) {
    Refuse(call, "the source must be multisampled and the destination not", E_INVALIDARG);
    return;
  }
  const FormatInfo& info = GetFormatInfo(format);
  const auto typedAs = [format](const ResourceCore& r) {
    return r.Format().cls == FormatClass::kTypeless ? SameFamily(r.format, format) : r.format == format;
  };
  if (!(info.support & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE) || !typedAs(*src) || !typedAs(*dst)) {
    Refuse(call, "format cannot be resolved or does not match", E_INVALIDARG);
    return;
  }
  const SubresourceLayout& s = src->Layout(srcSub);
  const SubresourceLayout& d = dst->Layout(dstSub);
  if (s.width != d.width || s.height != d.height || dst->usage != D3D11_USAGE_DEFAULT || dst->mapped[dstSub]) {
    Refuse(call, "sizes differ, or the destination is not a default-usage resource", E_INVALIDARG);
    return;
  }
  if (m_device->DrawingEnabled()) {
    if (CopyChangesNothing(*dst, *src)) {
      dst->TouchPages(m_device->Pool(), dstSub);
    } else {
      CopyRegion(m_device->Pool(), *dst, dstSub, 0, 0, 0, *src, srcSub, Whole(s));
    }
  }
  MarkWritten(dst);
}

void Context::CopyStructureCount(ID3D11Buffer* dstBuffer, UINT dstOffset, ID3D11UnorderedAccessView* srcView) {
  const char* call = "CopyStructureCount";
  D3D11SW_JOURNAL(call, Obj(*m_device, dstBuffer), Num(dstOffset), Obj(*m_device, srcView));
  D3D11SW_CHECK_RELEASED(m_device, call, dstBuffer);
  D3D11SW_CHECK_RELEASED(m_device, call, srcView);
  const ExecutionTimer timer(*m_device);
  if (RefuseOnDeferred(call)) return;
  ResourceCore* dst = ToResource(dstBuffer, m_device);
  UnorderedAccessView* src = ToView(srcView, m_device);
  if (dst == nullptr || src == nullptr || !src->HasCounter()) {
    Refuse(call, "no buffer, or no view with a counter", E_INVALIDARG);
    return;
  }
  if (dstOffset % 4 != 0 || dstOffset > dst->width || dst->width - dstOffset < 4 ||
      dst->usage == D3D11_USAGE_IMMUTABLE || AnyMapped(*dst)) {
    Refuse(call, "offset, usage or map state", E_INVALIDARG);
    return;
  }
  const uint32_t count = src->counter;
  if (m_device->DrawingEnabled()) std::memcpy(dst->Data(0) + dstOffset, &count, sizeof(count));
  MarkWritten(dst);
}

}  // namespace d3d11sw
