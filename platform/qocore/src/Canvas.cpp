/*
 * Keeps a table of canvases, each a texture with a shader view and either a render target view or
 * a depth view, and records the binding of them into draw contexts. A description is checked
 * against the kind and format tables, resolved to a pixel size and, when a device exists, turned
 * into device objects; without a device the canvas is still made and gets its objects at the next
 * attach. Removed canvases keep their record until Reset, so a stale handle can be recognised. The
 * table and the screen scale are guarded by one non-recursive mutex, so code that holds it must
 * not call a method that locks it.
 */
#include "qocore/Canvas.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ContextRecording.h"
#include "EngineReports.h"
#include "FailureInjector.h"
#include "NativeDevice.h"
#include "qocore/Framework.h"
#include "qocore/GeDevice.h"

namespace Qo::Eva {

namespace {

// The portfolio is a single object that is never destroyed, so its injected failures can live here.
Qo::detail::FailureInjector& Failures() {
  static Qo::detail::FailureInjector* failures = new Qo::detail::FailureInjector();
  return *failures;
}

// The engine's canvas kinds and whether each one is a depth surface. A number outside the table,
// such as 1, makes ValidDesc refuse the description.
struct CanvasKind {
  int32_t kind;
  bool depth;
};
constexpr CanvasKind kKinds[] = {{0, false}, {2, true}, {3, true}};

// The engine's formats and the device formats of the texture, of its target or depth view, and of
// its shader view.
struct CanvasFormat {
  int32_t format;
  bool depth;
  DXGI_FORMAT texture, target, shaderView;
};
// The depth rows use a typeless texture because Direct3D 11 does not allow a shader view on a
// texture created with a depth format. The typeless resource lets the depth view write it and the
// shader view read the same bits.
constexpr CanvasFormat kFormats[] = {
    {0, false, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    {1, false, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
    {7, true, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
    {9, true, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT},
};

// Returns null for a format outside the table.
const CanvasFormat* FindFormat(int32_t format) {
  for (const CanvasFormat& entry : kFormats) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

// The views go before the texture they look at. Each view holds its own reference to the texture,
// so its memory is freed only when all of them are gone.
void ReleaseObjects(EmCanvasDeviceObjects& objects) {
  using GE::detail::SafeRelease;
  SafeRelease(objects.shaderView);
  SafeRelease(objects.target);
  SafeRelease(objects.depthStencil);
  SafeRelease(objects.texture);
}

// Makes the texture and views of a valid description; false (and nothing made) when the device
// refuses one of them.
bool MakeObjects(ID3D11Device* device, const EmCanvasDesc& desc, uint32_t width, uint32_t height,
                 EmCanvasDeviceObjects& objects) {
  // The description must have passed ValidDesc already, because the lookup result is used without
  // a null check.
  const CanvasFormat* format = FindFormat(desc.format);
  D3D11_TEXTURE2D_DESC texture{};
  texture.Width = width;
  texture.Height = height;
  texture.MipLevels = 1;
  texture.ArraySize = 1;
  texture.Format = format->texture;
  texture.SampleDesc.Count = 1;
  texture.Usage = D3D11_USAGE_DEFAULT;
  // Every canvas can be sampled, and its format decides which one of the two output bindings it
  // gets in addition.
  texture.BindFlags =
      D3D11_BIND_SHADER_RESOURCE | (format->depth ? D3D11_BIND_DEPTH_STENCIL : D3D11_BIND_RENDER_TARGET);
  // The objects are gathered in a local and handed over only at the end, so a failure halfway
  // leaves the caller's set as it was.
  EmCanvasDeviceObjects made;
  bool ok = SUCCEEDED(device->CreateTexture2D(&texture, nullptr, &made.texture));
  if (ok && format->depth) {
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = format->target;
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    ok = SUCCEEDED(device->CreateDepthStencilView(made.texture, &view, &made.depthStencil));
  } else if (ok) {
    D3D11_RENDER_TARGET_VIEW_DESC view{};
    view.Format = format->target;
    view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ok = SUCCEEDED(device->CreateRenderTargetView(made.texture, &view, &made.target));
  }
  if (ok) {
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = format->shaderView;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = 1;
    ok = SUCCEEDED(device->CreateShaderResourceView(made.texture, &view, &made.shaderView));
  }
  if (!ok) {
    ReleaseObjects(made);
    return false;
  }
  objects = made;
  return true;
}

// Size classes other than 0: the client area divided by this.
struct SizeClass {
  int32_t sizeClass;
  uint32_t divisor;
};
// With a client area of 1920 by 1080, class 3 divides by 4 and gives a canvas of 480 by 270.
constexpr SizeClass kSizeClasses[] = {{1, 1}, {2, 2}, {3, 4}};

// The largest side of a 2D texture in Direct3D 11. It is checked only for sizes given in the
// description, not for those derived from the client area.
constexpr uint32_t kMaxCanvasSize = 16384;

const CanvasKind* FindKind(int32_t kind) {
  for (const CanvasKind& entry : kKinds) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

// An unknown kind counts as not depth.
bool KindIsDepth(int32_t kind) {
  const CanvasKind* entry = FindKind(kind);
  return entry != nullptr && entry->depth;
}

// The kind must be known, both reserved words zero, and the format must be of the same sort as the
// kind. Kind 2 with format 7 passes because both are depth; kind 2 with format 1 is refused
// because that format is a colour one.
bool ValidDesc(const EmCanvasDesc& desc) {
  const CanvasKind* kind = FindKind(desc.kind);
  if (kind == nullptr || desc.reserved[0] != 0 || desc.reserved[1] != 0) return false;
  return std::any_of(std::begin(kFormats), std::end(kFormats),
                     [&](const CanvasFormat& f) { return f.format == desc.format && f.depth == kind->depth; });
}

// The values index kBindCalls, so the two lists must keep the same order.
enum BindKind { kTexture, kVertexTexture, kTarget, kDepth };
constexpr const char* kBindCalls[] = {"EmCanvasPortfolio::SetTexture", "EmCanvasPortfolio::SetVertexTexture",
                                      "EmCanvasPortfolio::SetRenderTarget", "EmCanvasPortfolio::SetDepthStencil"};

}  // namespace

// ---- EmCanvas -------------------------------------------------------------------------------

EmCanvas::EmCanvas(uint32_t handle, const EmCanvasDesc& desc, uint32_t width, uint32_t height)
    : handle_(handle), desc_(desc), width_(width), height_(height) {}

// Remove and Reset free the device objects through this destructor.
EmCanvas::~EmCanvas() { ReleaseObjects(objects_); }

bool EmCanvas::IsDepth() const { return KindIsDepth(desc_.kind); }

void EmCanvas::GetPixelSizeRT(uint32_t& width, uint32_t& height) const {
  width = width_;
  height = height_;
}

void EmCanvas::GetPixelSizeTex(uint32_t& width, uint32_t& height) const {
  width = width_;
  height = height_;
}

// Passes the handle instead of the object, so the portfolio applies the same checks as for a
// direct call. Its result code is not passed on to the caller.
void EmCanvas::SetRenderTarget(EmDrawContext* context, int32_t index) {
  EmCanvasPortfolio::GetInstance()->SetRenderTarget(context, index, handle_);
}

void EmCanvas::SetDepthStencil(EmDrawContext* context) {
  EmCanvasPortfolio::GetInstance()->SetDepthStencil(context, handle_);
}

void EmCanvas::SetTexture(EmDrawContext* context, int32_t stage) {
  // A negative stage is refused before the conversion to unsigned, where -1 would turn into
  // 4294967295.
  if (stage < 0) return detail::RefuseOn(context);
  EmCanvasPortfolio::GetInstance()->SetTexture(context, static_cast<uint32_t>(stage), handle_);
}

// ---- EmCanvasPortfolio ----------------------------------------------------------------------

// Never destroyed: the module's static canvas table may outlive every other static.
EmCanvasPortfolio* EmCanvasPortfolio::GetInstance() {
  static EmCanvasPortfolio* instance = new EmCanvasPortfolio();
  return instance;
}

// Writes the size only when it returns true. It takes no lock itself, which lets the methods that
// already hold the mutex call it.
bool EmCanvasPortfolio::ComputePixelSize(const EmCanvasDesc& desc, uint32_t& width, uint32_t& height) {
  if (!ValidDesc(desc)) return false;
  if (desc.sizeClass == 0) {
    if (desc.width == 0 || desc.height == 0 || desc.width > kMaxCanvasSize || desc.height > kMaxCanvasSize)
      return false;
    width = desc.width;
    height = desc.height;
    return true;
  }
  for (const SizeClass& entry : kSizeClasses) {
    if (entry.sizeClass != desc.sizeClass) continue;
    const Afx::IFramework* framework = Afx::IFramework::GetInstance();
    // The division can reach zero in a small or minimised window, and a texture cannot have a side
    // of zero. A client width of 3 in class 3 gives 3 / 4 = 0, which becomes 1.
    width = std::max(1u, framework->GetClientWidth() / entry.divisor);
    height = std::max(1u, framework->GetClientHeight() / entry.divisor);
    return true;
  }
  return false;
}

// Returns a new handle, or kNone with the reason in result. No handle is used up and no entry is
// added unless every step succeeded.
uint32_t EmCanvasPortfolio::CreateAddCanvas(const EmCanvasDesc& desc, EmResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t width = 0, height = 0;
  // The injected failure is asked for first, so it also counts calls whose description would have
  // been refused.
  if (Failures().ShouldFail()) {
    result = kCanvasInjectedFailure;
    return kNone;
  }
  if (!ComputePixelSize(desc, width, height)) {
    result = kCanvasInvalidDesc;
    return kNone;
  }
  EmCanvasDeviceObjects objects;
  // Having no device is not an error here: the canvas gets its handle and size now, and
  // CreateDeviceObjects makes its texture later.
  ID3D11Device* device = GE::detail::NativeDevice::Get().Record().device;
  if (device != nullptr && !MakeObjects(device, desc, width, height, objects)) {
    result = kCanvasDeviceFailure;
    return kNone;
  }
  const uint32_t handle = nextHandle_++;
  // Handles 0 and 0xFFFFFFFF both mean "none", so the counter must skip them. After 0xFFFFFFFE has
  // been handed out, it goes back to 1.
  if (nextHandle_ == kNone) nextHandle_ = 1;
  Entry& entry = entries_[handle];
  // The values are matched by position, so they must follow the member order of the record.
  entry.record = {handle, desc, width, height, true, 1, 0, 0};
  entry.canvas.reset(new EmCanvas(handle, desc, width, height));
  // The canvas owns the device objects from here on.
  entry.canvas->objects_ = objects;
  result = 0;
  return handle;
}

// Gives an existing canvas a new description under the same handle. The checks run as one chain,
// so each refusal leaves the canvas, its record and its device objects untouched, and a dead
// handle does not use up an injected failure.
void EmCanvasPortfolio::RecreateCanvas(uint32_t handle, const EmCanvasDesc& desc, EmResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(handle);
  uint32_t width = 0, height = 0;
  EmCanvasDeviceObjects objects;
  ID3D11Device* device = GE::detail::NativeDevice::Get().Record().device;
  if (found == entries_.end() || !found->second.record.alive) {
    result = kCanvasUnknownHandle;
    detail::ReportDeadCanvas("EmCanvasPortfolio::RecreateCanvas", handle, detail::CallFrame(nullptr));
  } else if (Failures().ShouldFail()) {
    result = kCanvasInjectedFailure;
  } else if (!ComputePixelSize(desc, width, height)) {
    result = kCanvasInvalidDesc;
  } else {
    // Canvas re-creation: an unchanged canvas keeps its device objects. The frame re-creates its
    // shadow canvases at the end of every frame, nearly always as they already are; like the
    // engine, the stand-in then keeps the texture, its views and what it holds, rather than
    // making new zeroed textures (two of 16 MiB at the default size) each frame. A new
    // description or pixel size, or a canvas still without objects on a device, gets new ones.
    EmCanvas& canvas = *found->second.canvas;
    // The size is compared as well as the description, because a size class can resolve
    // differently while the description stays equal: class 2 gives 640 by 360 in a 1280 by 720
    // client area and 960 by 540 in a 1920 by 1080 one.
    const bool unchanged = std::memcmp(&canvas.desc_, &desc, sizeof(desc)) == 0 && canvas.width_ == width &&
                           canvas.height_ == height && (device == nullptr || canvas.objects_.texture != nullptr);
    // The new objects are made before the old ones are released, so a refusal by the device leaves
    // a working canvas behind.
    if (!unchanged && device != nullptr && !MakeObjects(device, desc, width, height, objects)) {
      result = kCanvasDeviceFailure;
    } else {
      CanvasRecord& record = found->second.record;
      record.desc = desc;
      record.width = width;
      record.height = height;
      // Counts each successful call, including those that kept the existing objects.
      ++record.recreated;
      // The same object takes the new description, so that pointers callers hold stay valid.
      if (!unchanged) {
        canvas.desc_ = desc;
        canvas.width_ = width;
        canvas.height_ = height;
        ReleaseObjects(canvas.objects_);
        canvas.objects_ = objects;
      }
      result = 0;
    }
  }
}

bool EmCanvasPortfolio::Remove(uint32_t handle, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(handle);
  if (found == entries_.end() || !found->second.record.alive) {
    // 0 and 0xFFFFFFFF are the callers' "none"; any other handle was removed already, or never was one.
    if (handle != 0 && handle != kNone) {
      detail::ReportDeadCanvas("EmCanvasPortfolio::Remove", handle, detail::CallFrame(nullptr));
    }
    return false;
  }
  // The entry stays in the table with its record. That is how GetRecord can still answer for the
  // handle, and how a second Remove or a later Bind finds it dead.
  found->second.record.alive = false;
  ++found->second.record.removed;
  detail::CountObjectEnd();
  found->second.canvas.reset();
  return true;
}

// Null for an unknown or removed handle. The portfolio keeps ownership: the pointer survives
// RecreateCanvas but is dead after Remove or Reset.
EmCanvas* EmCanvasPortfolio::GetCanvas(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(handle);
  return found == entries_.end() ? nullptr : found->second.canvas.get();
}

// The common path of the four setters; kind is a BindKind value. The mutex is held only while the
// handle is looked up, and recording happens after it is released.
EmResult EmCanvasPortfolio::Bind(EmDrawContext* context, int kind, int32_t slot, uint32_t handle) {
  const bool unbind = handle == 0 || handle == kNone;
  bool depthCanvas = false;
  if (!unbind) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(handle);
    // A dead handle is both refused and reported under the name of the public call. A bad slot or
    // a canvas of the wrong kind is refused without a report.
    if (found == entries_.end() || !found->second.record.alive) {
      detail::RefuseOn(context);
      detail::ReportDeadCanvas(kBindCalls[kind], handle, detail::CallFrame(context));
      return -1;
    }
    depthCanvas = KindIsDepth(found->second.record.desc.kind);
  }
  const int32_t slots = kind == kTarget ? 3 : kind == kDepth ? 1 : EmGeDeviceContext::kTextureStages;
  // Render targets take colour canvases and the depth slot takes depth canvases, while the texture
  // slots take either. A canvas of kind 2 is refused as a render target but can be bound as a
  // texture. Unbinding fits any slot.
  const bool wrongKind = !unbind && ((kind == kTarget && depthCanvas) || (kind == kDepth && !depthCanvas));
  if (context == nullptr || slot < 0 || slot >= slots || wrongKind) {
    detail::RefuseOn(context);
    return -1;
  }
  // Both "none" handles are recorded as 0, so a reader of the commands has one value to test for.
  const uint32_t bound = unbind ? 0 : handle;
  EmRenderStateShadow& state = detail::DeviceState(*context);
  switch (kind) {
    case kTexture:
      detail::RecordOn(*context, Opcode::SetCanvasTexture, {slot, bound});
      break;
    case kVertexTexture:
      detail::RecordOn(*context, Opcode::SetCanvasVertexTexture, {slot, bound});
      break;
    case kTarget:
      // Targets and depth also go into the context's shadow state, whereas the texture cases are
      // only recorded.
      state.BindTarget(slot, nullptr, bound);
      detail::RecordOn(*context, Opcode::SetCanvasRenderTarget, {slot, bound});
      break;
    default:
      state.BindDepth(nullptr, bound);
      detail::RecordOn(*context, Opcode::SetCanvasDepthStencil, {bound});
      break;
  }
  return 0;
}

EmResult EmCanvasPortfolio::SetTexture(EmDrawContext* context, uint32_t slot, uint32_t handle) {
  // The clamp keeps a huge slot from turning negative in the cast: 0x80000000 and above arrive in
  // Bind as 0x7FFFFFFF and meet its range check.
  return Bind(context, kTexture, static_cast<int32_t>(std::min<uint32_t>(slot, 0x7FFFFFFF)), handle);
}

EmResult EmCanvasPortfolio::SetVertexTexture(EmDrawContext* context, uint32_t slot, uint32_t handle) {
  return Bind(context, kVertexTexture, static_cast<int32_t>(std::min<uint32_t>(slot, 0x7FFFFFFF)), handle);
}

EmResult EmCanvasPortfolio::SetRenderTarget(EmDrawContext* context, int32_t target, uint32_t handle) {
  return Bind(context, kTarget, target, handle);
}

EmResult EmCanvasPortfolio::SetDepthStencil(EmDrawContext* context, uint32_t handle) {
  return Bind(context, kDepth, 0, handle);
}

void EmCanvasPortfolio::GetScreenScale(uint32_t& sx, uint32_t& sy) const {
  std::lock_guard<std::mutex> lock(mutex_);
  sx = scaleX_;
  sy = scaleY_;
}

bool EmCanvasPortfolio::SetScreenScale(uint32_t sx, uint32_t sy) {
  // A zero on either axis refuses the whole pair, and the old scale stays.
  if (sx == 0 || sy == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  scaleX_ = sx;
  scaleY_ = sy;
  return true;
}

// Affects CreateAddCanvas and RecreateCanvas, the two methods that ask the injector.
void EmCanvasPortfolio::FailNthCall(uint64_t n) { Failures().FailNth(n); }

void EmCanvasPortfolio::FailAllCalls(bool fail) { Failures().FailAll(fail); }

// Also answers for removed canvases, whose record has alive set to false. It hands out a copy, so
// the caller can read it without the lock.
bool EmCanvasPortfolio::GetRecord(uint32_t handle, CanvasRecord& record) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(handle);
  if (found == entries_.end()) return false;
  record = found->second.record;
  return true;
}

std::vector<EmCanvasPortfolio::CanvasRecord> EmCanvasPortfolio::GetRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CanvasRecord> records;
  for (const auto& [handle, entry] : entries_) records.push_back(entry.record);
  return records;
}

// Counts the alive flags because the table's size includes removed canvases.
size_t EmCanvasPortfolio::GetLiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry.second.record.alive; }));
}

// Makes the objects of all remaining canvases for a newly attached device. Removed entries have no
// canvas and are skipped.
void EmCanvasPortfolio::CreateDeviceObjects(ID3D11Device* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [handle, entry] : entries_) {
    if (entry.canvas == nullptr) continue;
    EmCanvas& canvas = *entry.canvas;
    // A canvas sized from the screen follows the client area the host has set by now: the host
    // takes a back buffer of another size while the device is gone, and the attach is where the
    // engine makes the screen's objects again.
    uint32_t width = 0, height = 0;
    if (canvas.desc_.sizeClass != 0 && ComputePixelSize(canvas.desc_, width, height)) {
      canvas.width_ = entry.record.width = width;
      canvas.height_ = entry.record.height = height;
    }
    ReleaseObjects(canvas.objects_);
    // The result is not looked at. A canvas the device refuses keeps its handle and size, and
    // GetCanvasesWithoutDeviceObjects is the way to notice it.
    MakeObjects(device, canvas.desc_, canvas.width_, canvas.height_, canvas.objects_);
  }
}

// Drops the textures and views but keeps handles, descriptions and sizes, from which
// CreateDeviceObjects rebuilds. What the textures held is lost.
void EmCanvasPortfolio::ReleaseDeviceObjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [handle, entry] : entries_) {
    if (entry.canvas != nullptr) ReleaseObjects(entry.canvas->objects_);
  }
}

size_t EmCanvasPortfolio::GetCanvasesWithoutDeviceObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
    return entry.second.canvas != nullptr && entry.second.canvas->objects_.texture == nullptr;
  }));
}

// Destroys the canvases and forgets their records. The handle counter is not set back, so a handle
// from before the reset stays unknown instead of naming a new canvas, until the counter wraps.
void EmCanvasPortfolio::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!entries_.empty()) detail::CountObjectEnd();
  entries_.clear();
  Failures().FailNth(0);
  Failures().FailAll(false);
  scaleX_ = scaleY_ = 1024;
}

}  // namespace Qo::Eva
