// Texture containers: sets of textures the engine makes from texture blobs handed in memory.
//
// The stand-in reads a blob format of its own: the magic 'QOTX' (bytes 'Q', 'O', 'T', 'X'), a
// 32-bit image count (1 to kMaxBlobImages), then per image a 32-bit width and height (1 to
// kMaxBlobSize each) followed by width x height texels of four bytes R, G, B, A. A blob carries no
// size of its own, so the header's count and sizes are the only bounds the reader has.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d11.h"
#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;

class QOCORE_API EmTextureContainer {
 public:
  static constexpr uint32_t kBlobMagic = 0x58544F51u;  // 'Q' 'O' 'T' 'X' in memory order
  static constexpr uint32_t kMaxBlobImages = 64;
  static constexpr uint32_t kMaxBlobSize = 4096;
  static constexpr int32_t kTextureStages = 16;
  static constexpr EmResult kInvalidBlob = -1;

  // A new, empty container from the engine heap; null when the heap has no block. The
  // description is not read.
  static EmTextureContainer* Instantiate(const char* file, int line, const char* function, const void* desc);
  // Destroys the container and gives its block back to the engine heap.
  virtual void Release();
  virtual ~EmTextureContainer();
  EmTextureContainer(const EmTextureContainer&) = delete;
  EmTextureContainer& operator=(const EmTextureContainer&) = delete;

  // Replaces the textures with the blob's; CreateAdd appends them. kInvalidBlob, and nothing
  // changes, for a null or malformed blob. The remaining words are not read.
  EmResult Create(const void* blob, uint32_t a, uint32_t b, uint32_t c);
  EmResult CreateAdd(const void* blob, uint32_t a, uint32_t b);
  // 1 once the container holds a texture.
  int IsCreated() const { return textures_.empty() ? 0 : 1; }
  uint32_t GetTextureNum() const { return static_cast<uint32_t>(textures_.size()); }

  // Binds texture `index` to a pixel texture stage or a vertex texture slot (0 to 15) for the
  // context's following draws. -1 (nothing recorded, one refusal counted) for a null context, a
  // stage out of range or an index the container does not hold.
  EmResult SetTexture(EmDrawContext* context, int32_t stage, uint32_t index) const;
  EmResult SetVertexTexture(EmDrawContext* context, int32_t slot, uint32_t index) const;

  // Stand-in records. The device objects exist when a device was attached as the texture was
  // made; the shader view is null otherwise.
  bool GetTextureSize(uint32_t index, uint32_t& width, uint32_t& height) const;
  const std::vector<uint8_t>* GetTexels(uint32_t index) const;
  ID3D11ShaderResourceView* GetTextureBuffer(uint32_t index) const;
  // Containers alive now.
  static size_t GetLiveCount();
  // A blob of the stand-in's format; for tests and hosts that make their own textures.
  struct BlobImage {
    uint32_t width, height;
    std::vector<uint8_t> texels;  // width x height x 4 bytes R, G, B, A
  };
  static std::vector<uint8_t> EncodeBlob(const std::vector<BlobImage>& images);

 private:
  EmTextureContainer();
  struct Texture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> texels;
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
  };
  static void ReleaseTexture(Texture& texture);
  EmResult Read(const void* blob, std::vector<Texture>& out) const;
  EmResult Bind(EmDrawContext* context, bool vertex, int32_t stage, uint32_t index) const;
  std::vector<Texture> textures_;
};

}  // namespace Qo::Eva

namespace Qo::GE::detail {
// The shader view of a live container's texture, for the draws played back; null for a container
// that is gone, an index it does not hold or a texture without device objects.
ID3D11ShaderResourceView* ContainerTextureView(uint64_t container, uint32_t index);
// Whether the container at that address is alive and holds texture `index`.
bool ContainerHoldsTexture(uint64_t container, uint32_t index);
}  // namespace Qo::GE::detail
