// The software Direct3D 11 device: its creation entry for the host and the tests, and its test
// aids. The module never includes this header: it reaches the device only through the context
// that the host hands over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SwProgram.h"
#include "d3d11.h"

// Creates a device and its immediate context, both with one reference. Either out may be null
// when the caller does not want that object (but not both).
HRESULT D3D11SWCreateDevice(UINT Flags, ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                            ID3D11DeviceContext** ppImmediateContext);

namespace d3d11sw {

// One context call as the journal saw it. Objects print as "#n", n being the order in which the
// device created them (ObjectId), null pointers as "null"; arrays as "[a, b]"; floats with %g.
// Besides the calls, the journal holds "Hazard" entries (a shader view unbound or read as null
// because its resource is bound as an output) and "Refused" entries (a call the device refused:
// the call's name, the reason and the code).
// `nanoseconds` is the wall time the device spent executing the call (draws, dispatches, clears,
// copies, updates, resolves), 0 for calls that execute nothing.
struct JournalEntry {
  std::string call;
  std::string args;
  UINT64 nanoseconds = 0;
};

// The test aids of one device; all off by default. The object lives as long as the device.
class TestAids {
 public:
  virtual void SetJournalEnabled(bool enabled) = 0;
  virtual const std::vector<JournalEntry>& GetJournal() const = 0;
  virtual void ClearJournal() = 0;
  // Queries answer S_FALSE to the next n GetData calls after their End, and Map with
  // D3D11_MAP_FLAG_DO_NOT_WAIT answers DXGI_ERROR_WAS_STILL_DRAWING n times after the device last
  // wrote the resource (a copy, clear, resolve or update into it). A map that waits ends the wait.
  virtual void SetLatency(UINT polls) = 0;
  // While `code` is a failure, every map of a staging resource that passes its checks answers it
  // instead of mapping, as read-backs do on a device that was removed; S_OK (the default) maps
  // again. The maps that feed the device (write-discard, no-overwrite) are left alone.
  virtual void SetMapFailure(HRESULT code) = 0;
  // Write-discard maps hand out a block filled with quiet NaN (0x7fc00000 per 32 bits), so that a
  // reader of a value nobody wrote sees NaN.
  virtual void SetPoisonEnabled(bool enabled) = 0;
  // Shader views unbound or nulled by the hazard rule since creation.
  virtual UINT GetHazardCount() const = 0;
  // Calls the device refused since creation (the void calls report their refusals only here and
  // in the journal).
  virtual UINT GetRefusedCallCount() const = 0;
  // Creation order of an object of this device (1 for the first), 0 for anything else.
  virtual UINT64 GetObjectId(IUnknown* object) const = 0;
  // The living object of this device with that creation order, without a reference (a journal's
  // "#n" back to its object, for replaying calls); null once it is gone, and for 0.
  virtual IUnknown* FindObject(UINT64 id) const = 0;
  // Threads that rasterize the tiles of a draw, the calling thread included; 0 means one per
  // hardware thread (the default). Results do not depend on it.
  virtual void SetThreadCount(UINT threads) = 0;
  virtual UINT GetThreadCount() const = 0;
  // Wall time spent executing draws, dispatches, clears, copies, updates and resolves since
  // creation or the last reset, in nanoseconds. Binding, mapping and creating objects do not count,
  // nor does anything while drawing is off (nothing executes then).
  virtual UINT64 GetExecutionNanoseconds() const = 0;
  virtual void ResetExecutionTime() = 0;
  // With drawing off (on by default) every call is checked, refused and journaled exactly as
  // before, but draws, dispatches, clears, copies, updates and resolves write nothing: their
  // targets keep their contents. What only the work itself produces differs: occlusion queries
  // count no samples, append counters do not move.
  virtual void SetDrawingEnabled(bool enabled) = 0;
  virtual bool GetDrawingEnabled() const = 0;

 protected:
  ~TestAids() = default;
};

// While on, every device of the process draws through its general paths alone: texels read and
// written through the generic codecs, no format's shortcuts. The results are the same bits either
// way; tests hold the shortcuts against this reference. Takes effect for draws bound afterwards.
void SetGeneralPathsOnly(bool on);
bool GeneralPathsOnly();

// The test aids of a device made by D3D11SWCreateDevice; null for anything else.
TestAids* GetTestAids(ID3D11Device* device);

// The program registry, shared by every device of the process. A program blob names its kernel;
// CreateVertexShader and CreatePixelShader look the name up here, so the host (or a test)
// registers the kernels of the program libraries it loads before creating their programs.
// Registering a name again with the same kernel is accepted; with another kernel, an empty name
// or a null kernel it is refused (false). A pixel kernel may come with its span kernel (see
// SwProgram.h); the pair is then what a second registration must repeat.
bool RegisterVertexKernel(const char* name, swprog::VertexKernel kernel);
bool RegisterPixelKernel(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span = nullptr);
// Compute kernels, looked up by CreateComputeShader.
bool RegisterComputeKernel(const char* name, swprog::ComputeKernel kernel);

// For tests that need a process whose registry holds none of the kernels others registered: while
// one lives the registry is empty (programs made before keep their kernels), and its end gives the
// registry back as it was, dropping what was registered meanwhile.
class EmptyKernelRegistry {
 public:
  EmptyKernelRegistry();
  ~EmptyKernelRegistry();
  EmptyKernelRegistry(const EmptyKernelRegistry&) = delete;
  EmptyKernelRegistry& operator=(const EmptyKernelRegistry&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

}  // namespace d3d11sw
