// Toon ramps as editable geometry: a line is an ordered list of flat colour bands along 0 … 1, a
// block four lines, a cluster eight blocks (the 32 rows of one toon texture), and a container
// holds up to 31 clusters under small integer handles. The rendering units turn a cluster into
// one triangle strip written straight into command-buffer memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qocore/DrawUtil.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::DynToon {

struct DynToonTone {
  float start;
  float end;
  Qo::Eva::EmColor32 color;
};

struct DynToonRegulationParam {
  int32_t forward;  // non-zero: first tone towards the last
};

inline constexpr uint32_t TOON_CLUSTER_HANDLE_INVALID = 0xFFFFFFFF;

QO_RENDERPASS_API uint32_t GetVertexSize();
QO_RENDERPASS_API uint32_t GetVertexStride();
// What joining two strips costs: two vertices and four degenerate triangles.
QO_RENDERPASS_API void GetDegeneratedVertexDataSize(uint32_t* bytes, uint32_t* primitives);

namespace detail {
class StripWriter;
}

class QO_RENDERPASS_API DynToonLine {
 public:
  using ToneList = std::vector<DynToonTone>;

  void CreateAddTone(const DynToonTone& tone);
  void CreateInsertTone(uint32_t index, const DynToonTone& tone);
  void DeleteTone(uint32_t index);
  void DeleteAllTones(int32_t keepStorage);
  void GetNthTone(DynToonTone* out, uint32_t index) const;
  int32_t GetNumberOfTones() const;
  void OverwriteTone(uint32_t index, const DynToonTone& tone);
  void UpdateNthTone(uint32_t index, const DynToonTone& tone);
  void OverwriteToneColor(uint32_t index, const DynToonTone& tone);
  void SwapTone(uint32_t i, uint32_t j);
  void SwapToneColor(uint32_t i, uint32_t j);

  ToneList::iterator ToneListBegin() { return tones.begin(); }
  ToneList::iterator ToneListEnd() { return tones.end(); }
  ToneList::const_iterator ToneListBegin() const { return tones.begin(); }
  ToneList::const_iterator ToneListEnd() const { return tones.end(); }
  ToneList::reverse_iterator ToneListRBegin() { return tones.rbegin(); }
  ToneList::reverse_iterator ToneListREnd() { return tones.rend(); }

  // Makes the line drawable: ordered, non-overlapping bands from 0.0 to 1.0. Null means forward.
  int32_t Regulate(const DynToonRegulationParam* param);
  void EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const;
  // Fills exactly the bytes EstimateVertexDataSize gives (byteSize carries that estimate).
  void CreateVertexData(void* vertices, uint32_t byteSize, uint32_t y, uint32_t height, uint32_t width,
                        float uScale, float vScale, int32_t useOverride, Qo::Eva::EmColor32 overrideColour) const;

  // The capacity of the tone array (DeleteAllTones keeps or releases it).
  size_t GetToneCapacity() const { return tones.capacity(); }

 protected:
  int32_t regulateRangeEnds(const DynToonRegulationParam* param);
  int32_t regulateRangeInterference(float& start, float& end, float refEnd, float refStart,
                                    const DynToonRegulationParam* param);

 private:
  friend class detail::StripWriter;
  ToneList tones;
};

class QO_RENDERPASS_API DynToonBlock {
 public:
  enum ToonLineIdx : uint32_t { TOON_LINE_0 = 0, TOON_LINE_1 = 1, TOON_LINE_2 = 2, TOON_LINE_3 = 3 };
  static constexpr int32_t NUM_OF_TOON_LINES = 4;

  DynToonLine& GetLine(uint32_t idx) { return lines[idx]; }
  const DynToonLine& GetLine(uint32_t idx) const { return lines[idx]; }
  int32_t GetLineNum() const { return NUM_OF_TOON_LINES; }
  int32_t Regulate(const DynToonRegulationParam* param);
  void EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const;
  void CreateVertexData(void* vertices, uint32_t byteSize, uint32_t y, uint32_t blockHeight, uint32_t width,
                        float uScale, float vScale, uint32_t overrideMask, Qo::Eva::EmColor32 overrideColour) const;
  static void EstimateBlockSize(uint32_t* height, uint32_t* width, uint32_t lineHeight, uint32_t lineWidth);

 private:
  friend class detail::StripWriter;
  DynToonLine lines[NUM_OF_TOON_LINES];
};

class QO_RENDERPASS_API DynToonCluster {
 public:
  static constexpr int32_t NUM_OF_TOON_BLOCKS = 8;

  DynToonBlock& GetBlock(uint32_t index) { return blocks[index]; }
  const DynToonBlock& GetBlock(uint32_t index) const { return blocks[index]; }
  int32_t GetBlockNum() const { return NUM_OF_TOON_BLOCKS; }
  void ClearAllBlocks();
  int32_t IsFullyFilled() const;
  int32_t Regulate(const DynToonRegulationParam* param);
  void EstimateVertexDataSize(uint32_t* bytes, uint32_t* primitives, uint32_t* vertexSize) const;
  void CreateVertexData(void* vertices, uint32_t byteSize, uint32_t clusterHeight, uint32_t width, float uScale,
                        float vScale, uint32_t overrideMask, Qo::Eva::EmColor32 overrideColour) const;
  static void EstimateClusterSize(uint32_t* height, uint32_t* width, uint32_t lineHeight, uint32_t lineWidth);

 private:
  friend class detail::StripWriter;
  DynToonBlock blocks[NUM_OF_TOON_BLOCKS];
};

// Owns its clusters. Copying is not offered: a copy would name the same clusters and free them
// twice.
class QO_RENDERPASS_API DynToonContainer {
 public:
  struct Entry {
    uint32_t handle;
    DynToonCluster* cluster;
  };
  using ClusterList = std::vector<Entry>;
  using Position = ClusterList::iterator;
  using ConstPosition = ClusterList::const_iterator;

  static constexpr uint32_t MAX_CLUSTER_HANDLE = 30;

  DynToonContainer() = default;
  ~DynToonContainer();
  DynToonContainer(const DynToonContainer&) = delete;
  DynToonContainer& operator=(const DynToonContainer&) = delete;

  static DynToonContainer* Instantiate(const char* file, int line, const char* function);
  // No toon-ramp data format is defined: the block is accepted and the container stays as it was.
  void Create(const void* data, uint32_t size);
  void Uninstantiate();

  uint32_t CreateAddDynToonCluster(uint32_t handle);
  uint32_t CreateAddDynToonCluster();
  uint32_t CreateInsertDynToonCluster(Position position, uint32_t handle);
  uint32_t CreateInsertDynToonCluster(Position position);
  void ReleaseDynToonCluster(uint32_t handle);
  void ReleaseDynToonClusterAll();

  DynToonCluster* GetToonCluster(uint32_t handle);
  const DynToonCluster* GetToonCluster(uint32_t handle) const;
  int32_t GetDynToonClusterNum() const;
  uint32_t GetFirstDynToonClusterHandle() const;
  uint32_t GetDynToonClusterHandleAtIndex(int32_t index) const;
  int32_t IsDynToonClusterIndexValid(int32_t index) const;
  void GetDynToonClusterHandleList(std::vector<uint32_t>& handles) const;
  int32_t GetClusterRegisteredIndex(uint32_t handle) const;
  int32_t GetClusterRegisteredIndex(ConstPosition position) const;
  Position GetClusterRegisteredPosition(uint32_t handle);
  Position GetClusterRegisteredPositionAtIndex(int32_t index) { return clusters.begin() + index; }
  Position GetBeginClusterPosition() { return clusters.begin(); }
  Position GetEndClusterPosition() { return clusters.end(); }
  ConstPosition GetBeginClusterPosition() const { return clusters.begin(); }
  ConstPosition GetEndClusterPosition() const { return clusters.end(); }

  static void EstimateTextureSize(uint32_t* width, uint32_t* height, uint32_t lineHeight, uint32_t lineWidth);

 protected:
  int32_t allocateClusterHandle(uint32_t handle);
  uint32_t findAvailableClusterHandle() const;
  void freeClusterHandle(uint32_t handle);

 private:
  uint32_t createCluster(Position position, uint32_t handle);
  static void destroyCluster(DynToonCluster* cluster);

  ClusterList clusters;
  uint32_t usedHandles = 0;
};

}  // namespace Qo::DynToon
