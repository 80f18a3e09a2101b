// The render pass of the procedure tests with a scene whose rendering functor leaves a host-draw
// marker (the draw index) for every draw the procedures ask of it, and may draw as well.
#pragma once

#include <functional>
#include <memory>

#include "../renderpass_procedures/ProceduresFixture.h"
#include "renderpass/framework/RenderPassInterface.h"
#include "scene/Scene.h"

namespace bgtest {

using Qo::Game::Common::BgFillParam;
using Qo::Game::Common::CharaSubBufferDrawParam;
using Qo::Game::Common::FarBgParam;
using Qo::Game::Common::Scene;

struct MarkingFunctor : Qo::RenderPass::IRenderingFunctor {
  void Render(Qo::Eva::EmDrawContext* context, uint32_t pass) override {
    Qo::StandIn::RecordHostDraw(context, static_cast<int32_t>(pass));
    if (draw) draw(context, pass);
  }
  std::function<void(Qo::Eva::EmDrawContext*, uint32_t)> draw;
};

struct BgProcsFixture : rptest::ProceduresFixture {
  void SetUp() override {
    rptest::ProceduresFixture::SetUp();
    scene = std::make_unique<Scene>();
    functor = new MarkingFunctor();
    scene->SetRenderingFunctor(functor, 1);
  }
  void TearDown() override {
    scene.reset();
    rptest::ProceduresFixture::TearDown();
  }

  void SetBackType(CharaSubBufferDrawParam::BackType back) {
    CharaSubBufferDrawParam param;
    param.backType = back;
    scene->SetCharaSubBufferDraw(0, param);
  }

  std::unique_ptr<Scene> scene;
  MarkingFunctor* functor = nullptr;  // owned by the scene
};

}  // namespace bgtest
