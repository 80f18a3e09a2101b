/*
 * Keeps a list of entries, each pairing a render texture with a mark saying whether the pool made
 * it. Allocation walks that list for shareable matches, then makes and appends what is still
 * lacking; release walks it again and drops an entry once its texture's count reaches zero. The
 * ownership mark decides which textures follow the pool's device and how many references teardown
 * takes. Callers hold the references of the textures made for them, whereas an added texture gets
 * an extra one for the pool.
 */
#include "GPURenderTexturePool.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include <d3d11.h>

#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderTexturePool.cpp"

namespace PPFX {

CRenderTexturePool::CRenderTexturePool(const char* instanceName) { SetName("CRenderTexturePool", instanceName); }

CRenderTexturePool::~CRenderTexturePool() { Uninitialize(); }

CRenderTexturePool::Entry* CRenderTexturePool::CreateEntry(bool owned, CRenderTexture* texture) {
  void* block = s_pMemoryAllocator->Allocate(sizeof(Entry), PPFX_SOURCE_FILE, __LINE__, "CRenderTexturePool::Entry");
  if (block == nullptr) return nullptr;
  // Entry is a plain aggregate, so FreeEntry can hand the block back without a destructor call;
  // neither function touches the texture's reference count.
  return new (block) Entry{static_cast<uint8_t>(owned ? 1 : 0), texture};
}

void CRenderTexturePool::FreeEntry(Entry* entry) { s_pMemoryAllocator->Free(entry); }

bool CRenderTexturePool::ListEntry(Entry* entry, bool atFront) {
  try {
    if (atFront) {
      m_Entries.push_front(entry);
    } else {
      m_Entries.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    // A failed list insertion leaves the list as it was, so only the entry block has to go; the
    // texture stays with the caller.
    FreeEntry(entry);
    return false;
  }
  return true;
}

std::list<CRenderTexturePool::Entry*>::const_iterator CRenderTexturePool::FindEntry(
    const CRenderTexture* texture) const {
  return std::find_if(m_Entries.begin(), m_Entries.end(),
                      [texture](const Entry* entry) { return entry->texture == texture; });
}

bool CRenderTexturePool::Contains(const CRenderTexture* texture) const { return FindEntry(texture) != m_Entries.end(); }

void CRenderTexturePool::UndoAllocation(CRenderTexture** out, uint32_t filled, uint32_t shared) {
  for (uint32_t i = 0; i < filled; ++i) {
    CRenderTexture* texture = out[i];
    if (texture == nullptr) continue;
    // Shared textures fill the front of out and had entries before the call, so they lose only the
    // added reference. Later indices were created here and lose their entry as well.
    if (i >= shared) {
      const auto found = FindEntry(texture);
      if (found != m_Entries.end()) {
        FreeEntry(*found);
        m_Entries.erase(found);
      }
    }
    texture->Release();
  }
  std::fill(out, out + filled, nullptr);
}

int32_t CRenderTexturePool::AllocateTextures(uint32_t count, CRenderTexture** out, uint32_t width, uint32_t height,
                                             DXGI_FORMAT format, bool shareable, uint32_t flags, uint32_t flagMask) {
  if (count == 0) return 0;
  if (out == nullptr) return E_INVALIDARG;
  std::fill(out, out + count, nullptr);
  // A request that describes no texture at all is refused before anything is shared or made: a
  // texture made from it would stay in the pool without resources, counted as made.
  if (width == 0 || height == 0 || width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || format == DXGI_FORMAT_UNKNOWN) {
    PPFX_ERROR("CRenderTexturePool::AllocateTextures(): %u x %u of format %d is no texture %s\n", width, height,
               static_cast<int>(format), m_strName.GetBuffer());
    return E_INVALIDARG;
  }

  uint32_t shared = 0;
  if (shareable) {
    for (const Entry* entry : m_Entries) {
      // Stopping at count keeps the writes inside out when the pool holds more matches than were
      // asked for.
      if (shared == count) break;
      CRenderTexture* texture = entry->texture;
      if (texture->GetPermission() && texture->MatchesTextureDesc(width, height, format, flags, flagMask)) {
        out[shared++] = texture;
      }
    }
  }

  // With count 3 and one match, out[0] gains a reference, out[1] and out[2] are created with the
  // names "1" and "2", and the call returns 2.
  for (uint32_t i = 0; i < count; ++i) {
    if (i < shared) {
      out[i]->AddRef();
      continue;
    }
    char name[16];
    std::snprintf(name, sizeof(name), "%u", i);
    CRenderTexture* texture = PFX_NEW("CRenderTexturePool::AllocateTextures") CRenderTexture(name);
    Entry* entry = texture != nullptr ? CreateEntry(true, texture) : nullptr;
    if (entry == nullptr || !ListEntry(entry, false)) {
      // ListEntry has already freed the entry if it failed, so only the texture is left to
      // release. out[i] is not yet set, hence the undo covers just the indices below i.
      if (texture != nullptr) texture->Release();
      UndoAllocation(out, i, shared);
      return E_OUTOFMEMORY;
    }
    out[i] = texture;
    texture->SetPermission(shareable);
    RenderTextureDesc desc;
    desc.Flags = flags;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    // The description has to be in place before the device arrives, because InitializeDevice
    // creates the resources from it.
    texture->Initialize(desc);
    if (m_pGPUDevice != nullptr) texture->InitializeDevice(m_pGPUDevice);
  }

  const auto created = static_cast<int32_t>(count - shared);
  PPFX_INFO("CRenderTexturePool::AllocateTextures(): Shared: %d, Generated: %d %s\n", static_cast<int32_t>(shared),
            created, m_strName.GetBuffer());
  return created;
}

int32_t CRenderTexturePool::ReleaseTextures(uint32_t count, CRenderTexture* const* textures) {
  if (count == 0 || textures == nullptr) return 0;
  int32_t destroyed = 0;
  for (auto it = m_Entries.begin(); it != m_Entries.end();) {
    Entry* entry = *it;
    bool gone = false;
    // A texture listed twice loses two references, but the loop stops at zero because the object
    // must not be touched after that.
    for (uint32_t i = 0; i < count && !gone; ++i) {
      if (textures[i] == nullptr || textures[i] != entry->texture) continue;
      gone = entry->texture->Release() == 0;
    }
    if (gone) {
      FreeEntry(entry);
      it = m_Entries.erase(it);
      ++destroyed;
    } else {
      ++it;
    }
  }
  return destroyed;
}

HRESULT CRenderTexturePool::AddTexture(CRenderTexture* texture, bool atFront) {
  // A second entry for one texture would take two references for each one released.
  if (texture == nullptr || Contains(texture)) return E_INVALIDARG;
  Entry* entry = CreateEntry(false, texture);
  if (entry == nullptr || !ListEntry(entry, atFront)) return E_OUTOFMEMORY;
  // The reference is taken last, so a failed insertion leaves the texture's count unchanged.
  texture->AddRef();
  return S_OK;
}

HRESULT CRenderTexturePool::ClearTextures(const float* color) {
  HRESULT result = S_OK;
  for (const Entry* entry : m_Entries) {
    const HRESULT hr = entry->texture->ClearAllLevels(color);
    // A failure does not stop the loop; the remaining textures are still cleared.
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CRenderTexturePool::InitializeDevice(IGPUDevice* device) {
  HRESULT result = CGPUResourceManage::InitializeDevice(device);
  if (FAILED(result) || m_pGPUDevice == nullptr) return result;
  // Drops any other success code of the base call, so the result reflects only the textures'
  // failures.
  result = S_OK;
  for (const Entry* entry : m_Entries) {
    if (entry->owned == 0) continue;
    const HRESULT hr = entry->texture->InitializeDevice(m_pGPUDevice);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CRenderTexturePool::UninitializeDevice() {
  for (const Entry* entry : m_Entries) {
    if (entry->owned != 0) entry->texture->UninitializeDevice();
  }
  return CGPUResourceManage::UninitializeDevice();
}

HRESULT CRenderTexturePool::ReleaseSystemObjects() {
  for (Entry* entry : m_Entries) {
    CRenderTexture* texture = entry->texture;
    // An added texture gives up one reference and may live on. An owned one is drained: a count of
    // 3 goes to 2 here, then to 1 and 0 in the loop. If the first release already gives 0, the
    // loop is skipped, since the texture is gone.
    if (texture->Release() > 0 && entry->owned != 0) {
      while (texture->Release() > 0) {
      }
    }
    FreeEntry(entry);
  }
  m_Entries.clear();
  return CGPUResourceManage::ReleaseSystemObjects();
}

}  // namespace PPFX
