/*
 * Loads sets of RGBA images from a blob, keeps their texels, and creates device textures for them
 * when there is a device. Create replaces the contents, CreateAdd appends, and both go through
 * Read. Binding records the container's address and a texture index, not a view. The lookup
 * functions at the end resolve that pair later, checking the address against a locked set of live
 * containers that the constructor and destructor maintain.
 */
#include "qocore/Texture.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "ContextRecording.h"
#include "EngineReports.h"
#include "NativeDevice.h"
#include "qocore/Heap.h"

namespace Qo::Eva {

namespace {

// Playback looks containers up by the address a binding recorded, so it must know which are alive.
struct LiveContainers {
  std::mutex mutex;
  std::set<const EmTextureContainer*> live;
};
LiveContainers& Live() {
  static LiveContainers* live = new LiveContainers();  // never destroyed: modules may outlive statics
  return *live;
}

// Copies the bytes because a blob pointer need not be aligned for a 32-bit read.
uint32_t ReadWord(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

EmTextureContainer* EmTextureContainer::Instantiate(const char* file, int line, const char* function,
                                                    const void* /*desc*/) {
  // The block comes from the engine heap, so the object must end through Release, which runs the
  // destructor and then HeapFree; a plain delete would not match.
  void* block = HeapAlloc(file, line, function, sizeof(EmTextureContainer), alignof(EmTextureContainer));
  if (block == nullptr) return nullptr;
  return new (block) EmTextureContainer();
}

EmTextureContainer::EmTextureContainer() {
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().live.insert(this);
}

EmTextureContainer::~EmTextureContainer() {
  detail::CountObjectEnd();
  {
    // The container leaves the live set before its textures are released, so a lookup by address
    // stops finding it while it is being taken apart. The inner scope keeps the lock from covering
    // the releases.
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().live.erase(this);
  }
  for (Texture& texture : textures_) ReleaseTexture(texture);
}

void EmTextureContainer::Release() {
  this->~EmTextureContainer();
  HeapFree(this);
}

void EmTextureContainer::ReleaseTexture(Texture& texture) {
  GE::detail::SafeRelease(texture.view);
  GE::detail::SafeRelease(texture.texture);
}

// A blob is a magic word, an image count, then for each image its width, height and texels at 4
// bytes each. With a single 2 by 2 image the texels start at byte 16 and end at 32. On an error
// out is left untouched.
EmResult EmTextureContainer::Read(const void* blob, std::vector<Texture>& out) const {
  if (blob == nullptr) return kInvalidBlob;
  const auto* bytes = static_cast<const uint8_t*>(blob);
  if (ReadWord(bytes) != kBlobMagic) return kInvalidBlob;
  const uint32_t count = ReadWord(bytes + 4);
  if (count == 0 || count > kMaxBlobImages) return kInvalidBlob;
  size_t offset = 8;
  std::vector<Texture> images(count);
  // All images are parsed before any device object is made, so the early returns have nothing to
  // release.
  for (Texture& image : images) {
    image.width = ReadWord(bytes + offset);
    image.height = ReadWord(bytes + offset + 4);
    offset += 8;
    if (image.width == 0 || image.height == 0 || image.width > kMaxBlobSize || image.height > kMaxBlobSize) {
      return kInvalidBlob;
    }
    // Widening the first factor makes the whole product size_t arithmetic.
    const size_t size = size_t{image.width} * image.height * 4;
    image.texels.assign(bytes + offset, bytes + offset + size);
    offset += size;
  }
  // The device objects, when there is a device; a refusal leaves that texture without them.
  ID3D11Device* device = GE::detail::NativeDevice::Get().Record().device;
  for (Texture& image : images) {
    if (device == nullptr) break;
    const D3D11_TEXTURE2D_DESC desc{image.width, image.height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0},
                                    D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{image.texels.data(), image.width * 4, 0};
    // The view is tried only if the texture succeeded. On failure whichever object exists is
    // released, but the texels stay and the read still succeeds.
    if (FAILED(device->CreateTexture2D(&desc, &data, &image.texture)) ||
        FAILED(device->CreateShaderResourceView(image.texture, nullptr, &image.view))) {
      ReleaseTexture(image);
    }
  }
  out = std::move(images);
  return 0;
}

EmResult EmTextureContainer::Create(const void* blob, uint32_t, uint32_t, uint32_t) {
  std::vector<Texture> images;
  const EmResult result = Read(blob, images);
  if (result != 0) return result;
  // Reached only after the new blob was read, so a bad blob leaves the old textures in place.
  detail::CountObjectEnd();
  for (Texture& texture : textures_) ReleaseTexture(texture);
  textures_ = std::move(images);
  return 0;
}

EmResult EmTextureContainer::CreateAdd(const void* blob, uint32_t, uint32_t) {
  std::vector<Texture> images;
  const EmResult result = Read(blob, images);
  if (result != 0) return result;
  // Appending keeps existing indices valid: with 2 textures held, a blob of 3 becomes indices 2 to
  // 4.
  for (Texture& image : images) textures_.push_back(std::move(image));
  return 0;
}

EmResult EmTextureContainer::Bind(EmDrawContext* context, bool vertex, int32_t stage, uint32_t index) const {
  // Reported before the context is checked, so a bad index shows up even when there is no context
  // to refuse on.
  if (index >= textures_.size()) {
    detail::ReportDeadContainerTexture(
        vertex ? "EmTextureContainer::SetVertexTexture" : "EmTextureContainer::SetTexture",
        reinterpret_cast<uintptr_t>(this), index, detail::CallFrame(context));
  }
  if (context == nullptr) return -1;
  if (stage < 0 || stage >= kTextureStages || index >= textures_.size()) {
    detail::RefuseOn(context);
    return -1;
  }
  // The address goes in as an integer and is resolved at playback, so the container has to be
  // alive then for the binding to find a texture.
  detail::RecordOn(*context, vertex ? Opcode::SetContainerVertexTexture : Opcode::SetContainerTexture,
                   {stage, static_cast<int64_t>(reinterpret_cast<uintptr_t>(this)), index});
  return 0;
}

EmResult EmTextureContainer::SetTexture(EmDrawContext* context, int32_t stage, uint32_t index) const {
  return Bind(context, false, stage, index);
}

EmResult EmTextureContainer::SetVertexTexture(EmDrawContext* context, int32_t slot, uint32_t index) const {
  return Bind(context, true, slot, index);
}

// On a bad index the two outputs keep their earlier values.
bool EmTextureContainer::GetTextureSize(uint32_t index, uint32_t& width, uint32_t& height) const {
  if (index >= textures_.size()) return false;
  width = textures_[index].width;
  height = textures_[index].height;
  return true;
}

const std::vector<uint8_t>* EmTextureContainer::GetTexels(uint32_t index) const {
  return index < textures_.size() ? &textures_[index].texels : nullptr;
}

ID3D11ShaderResourceView* EmTextureContainer::GetTextureBuffer(uint32_t index) const {
  return index < textures_.size() ? textures_[index].view : nullptr;
}

size_t EmTextureContainer::GetLiveCount() {
  std::lock_guard<std::mutex> lock(Live().mutex);
  return Live().live.size();
}

// The inverse of Read: sizes are added up first, then written in the same order. One 2 by 2 image
// with 16 texel bytes gives 8 + 8 + 16 = 32 bytes. Texels are copied as given, so they must number
// width * height * 4 for Read to find the next image.
std::vector<uint8_t> EmTextureContainer::EncodeBlob(const std::vector<BlobImage>& images) {
  size_t size = 8;
  for (const BlobImage& image : images) size += 8 + image.texels.size();
  std::vector<uint8_t> blob(size);
  size_t offset = 0;
  auto put = [&blob, &offset](const void* bytes, size_t count) {
    // An empty vector may hand out a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (count != 0) std::memcpy(blob.data() + offset, bytes, count);
    offset += count;
  };
  const uint32_t header[2] = {kBlobMagic, static_cast<uint32_t>(images.size())};
  put(header, sizeof header);
  for (const BlobImage& image : images) {
    const uint32_t extent[2] = {image.width, image.height};
    put(extent, sizeof extent);
    put(image.texels.data(), image.texels.size());
  }
  return blob;
}

}  // namespace Qo::Eva

namespace Qo::GE::detail {

ID3D11ShaderResourceView* ContainerTextureView(uint64_t container, uint32_t index) {
  const auto* address = reinterpret_cast<const Eva::EmTextureContainer*>(static_cast<uintptr_t>(container));
  std::lock_guard<std::mutex> lock(Eva::Live().mutex);
  // The address is only compared here and is not read through until it is found in the set. The
  // lock is held across the read as well, so the destructor cannot get past its own erase in
  // between.
  if (Eva::Live().live.count(address) == 0) return nullptr;
  return address->GetTextureBuffer(index);
}

bool ContainerHoldsTexture(uint64_t container, uint32_t index) {
  const auto* address = reinterpret_cast<const Eva::EmTextureContainer*>(static_cast<uintptr_t>(container));
  std::lock_guard<std::mutex> lock(Eva::Live().mutex);
  // The set test must come first: the index is compared only once the container is known to be
  // alive.
  return Eva::Live().live.count(address) == 1 && index < address->GetTextureNum();
}

}  // namespace Qo::GE::detail
