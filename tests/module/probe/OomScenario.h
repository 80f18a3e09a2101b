// A scenario of the frame's life, run inside a library built like the module (its plain news and
// deletes reach the engine heap), one step at a time, so that a test can make the engine heap fail
// at any allocation of it and look at every answer. The test keeps its own records with the
// ordinary allocator in between steps.
#pragma once

#include <cstddef>
#include <cstdint>

struct ID3D11Device;

struct OomStepAnswer {
  int32_t answer;  // the step's answer: 0 success; otherwise the call's own failure code
  int32_t threw;   // 1 when an exception left a call of the module
  char what[96];   // the exception's text
};

// Pool counts read between two steps without allocating.
struct OomPoolCounts {
  int64_t toonCanvasesFree, toonCanvasesHeld;
  int64_t toonLightsInUse, toonLightsFree;
  int64_t portraitHandle, decalHandle;  // the handle a fresh acquisition gets (then given back)
  int64_t particleClientAlive;
};

extern "C" {
int OomScenario_StepCount();
const char* OomScenario_StepName(int step);
// 1 for the steps after which the frame has drawn a frame worth comparing.
int OomScenario_StepDrawsFrame(int step);
// Makes the camera, then arms the heap: the failAt-th allocation from here fails (0: none).
void OomScenario_Begin(uint64_t failAt);
OomStepAnswer OomScenario_Step(int step);
OomPoolCounts OomScenario_Pools();
// Disarms the heap; 1 when the armed failure fired. Releases the camera and whatever the steps
// left, so that the next run starts from nothing.
int OomScenario_End();
}
