/*
 * Draws the stock tasks a schedule can name: a bind with no drawing, a depth copy, an offset blur
 * and a composite. Each procedure gathers its inputs in a TaskFrame, gives up before BeginRender
 * when that is not valid, and otherwise keeps technique, sampler and rectangle between BeginRender
 * and EndRender, which must stay paired. No canvas is chosen here, so one procedure can serve
 * several schedule rows.
 */
#include "renderpass/RenderPassProcedures.h"

#include "qocore/Draw.h"
#include "qocore/Sampler.h"
#include "qocore/Task.h"
#include "qocore/Technique.h"
#include "renderpass/DrawRectangle.h"
#include "renderpass/RenderPassFramework.h"
#include "renderpass/RenderPassSampler.h"

namespace Qo::RenderPass {

namespace {

constexpr RenderTechniqueId TECH_NINE_CONE_FILTER = 16;
constexpr RenderTechniqueId TECH_DEPTH_TO_DEPTH = 50;
// The engine's own composite technique (a copy of stage 0), applied without the technique table.
constexpr int32_t ENGINE_TECH_BLEND_LOW_REZ = 52;

// The first and the last system sampler (slots 60 and 62).
constexpr uint32_t BLUR_SAMPLER_SLOT = systemSamplerEntries[0].slot;
constexpr uint32_t DEPTH_COPY_SAMPLER_SLOT = systemSamplerEntries[2].slot;

// What every stock procedure starts from: its work record, draw context 0, its State and the
// drawing rectangle of the State's post param.
struct TaskFrame {
  // Declaration order matters: members are initialised in this order, and state is looked up
  // through work.
  RenderTaskWork* work;
  Eva::EmDrawContext* context;
  State* state;
  float sw = 0.0f, sh = 0.0f, rw = 0.0f, rh = 0.0f;

  explicit TaskFrame(Eva::EmTask& task)
      : work(static_cast<RenderTaskWork*>(task.GetWork())),
        context(Eva::EmDraw::GetInstance()->GetContext(0)),
        state(work != nullptr ? GetTaskState(work->index) : nullptr) {
    // Without a State the rectangle stays zero, and Valid() then stops the procedure before it
    // draws.
    if (state != nullptr) GetScreenSizeByMode(sw, sh, rw, rh, &state->PostParam);
  }
  // work needs no test of its own, since a null work always leaves state null.
  bool Valid() const { return context != nullptr && state != nullptr; }
};

// Takes the final index: ids of the technique table go through GetTechIndex first, while
// ENGINE_TECH_BLEND_LOW_REZ is passed as it is.
void applyTechnique(Eva::EmDrawContext* context, int32_t index) {
  Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, index);
}

}  // namespace

// The Begin/End pair is the whole job, for schedule rows such as 84, which has a target and a
// clear but nothing to draw.
void renderBindingOnly(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  BeginRender(frame.context, frame.work);
  EndRender(frame.context, frame.work);
}

void renderDepthCopy(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  BeginRender(frame.context, frame.work);
  applyTechnique(frame.context, GetTechIndex(TECH_DEPTH_TO_DEPTH));
  SetSamplerSlot(frame.context, 0, DEPTH_COPY_SAMPLER_SLOT, GE::kPixelStage);
  DrawRectangleBaseZWrite(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

void renderOffsetBlur(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  // User floats 5 and 6 are the U and V offsets of the blur rectangle, so a State that uses this
  // procedure must fill both.
  const float du = frame.state->GetUserFloat(5);
  const float dv = frame.state->GetUserFloat(6);
  BeginRender(frame.context, frame.work);
  SetSamplerSlot(frame.context, 0, BLUR_SAMPLER_SLOT, GE::kPixelStage);
  applyTechnique(frame.context, GetTechIndex(TECH_NINE_CONE_FILTER));
  DrawRectangleOffsetUV(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, du, dv, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

void renderBlendLowRez(Eva::EmTask& task) {
  TaskFrame frame(task);
  if (!frame.Valid()) return;
  BeginRender(frame.context, frame.work);
  applyTechnique(frame.context, ENGINE_TECH_BLEND_LOW_REZ);
  SetSamplerSlot(frame.context, 0, BLUR_SAMPLER_SLOT, GE::kPixelStage);
  DrawRectangleBase(frame.context, frame.sw, frame.sh, frame.rw, frame.rh, 0.0f, 0.0f);
  EndRender(frame.context, frame.work);
}

}  // namespace Qo::RenderPass
