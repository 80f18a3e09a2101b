// The hazard rule between shader views and outputs, the call journal, and the bindings' getters.
#include <functional>

#include "DebugReports.h"
#include "DeviceFixture.h"

namespace {

// Checks that a texture level is never bound for reading and for output at once, what the call
// journal records, and that bindings and state descriptions read back as set. The hazard tests
// share an 8 x 8 texture, a view of all its levels, a view of level 0 alone and a target on level
// 1, so overlap is decided by level and not by texture. Binding an output empties slots whose
// views overlap it; binding an overlapping view afterwards leaves its slot null. Each hazard gives
// one debug report, announced by an ExpectDebugReports scope around the call. The later tests need
// only the plain device fixture.
struct HazardTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    // The texture needs a level 1 for level1Target, so it cannot be made with a single level as a
    // plain 8 x 8 target could.
    texture = MakeTexture2D(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                            D3D11_USAGE_DEFAULT, 0, 1, 0);
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &allLevels), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Most detailed level 0, one level: this view ends before level 1, which makes it the one that
    // must survive the target.
    desc.Texture2D = {0, 1};
    ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), &desc, &level0), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC target{};
    target.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    // Mip slice 1, the 4 x 4 level, which allLevels covers and level0 does not.
    target.Texture2D = {1};
    ASSERT_EQ(device->CreateRenderTargetView(texture.Get(), &target, &level1Target), S_OK);
  }

  // Gives the pixel stage's view in a slot for comparison only. The getter adds a reference, which
  // is dropped before returning, so the pointer stays valid only while the test or the context
  // still owns the view.
  ID3D11ShaderResourceView* Bound(int slot) {
    ID3D11ShaderResourceView* view = nullptr;
    context->PSGetShaderResources(slot, 1, &view);
    if (view) view->Release();
    return view;
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> allLevels, level0;
  Com<ID3D11RenderTargetView> level1Target;
};

TEST_F(HazardTest, BindingATargetUnbindsOverlappingViewsOnly) {
  ID3D11ShaderResourceView* views[2] = {allLevels.Get(), level0.Get()};
  context->PSSetShaderResources(0, 2, views);
  // The same view in a second stage, at another slot, shows that the target is checked against
  // more than the pixel stage. With pixel slot 0 this makes two hazards; pixel slot 1 adds none.
  context->VSSetShaderResources(5, 1, views);
  ID3D11RenderTargetView* target = level1Target.Get();
  {
    debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, 2);
    context->OMSetRenderTargets(1, &target, nullptr);
  }
  // The view of all levels reaches level 1; the view of level 0 does not.
  EXPECT_EQ(Bound(0), nullptr);
  EXPECT_EQ(Bound(1), level0.Get());
  ID3D11ShaderResourceView* vertexView = nullptr;
  context->VSGetShaderResources(5, 1, &vertexView);
  EXPECT_EQ(vertexView, nullptr);
  EXPECT_EQ(aids->GetHazardCount(), 2u);
}

// Every stage's slots are checked up to the last one, also after the bindings were cleared.
TEST_F(HazardTest, BindingATargetReachesTheLastSlotOfEveryStage) {
  // 128 slots, so kLast is 127. The compute stage uses 127, the geometry stage 126 and the pixel
  // stage 0, which gives three hazards a round.
  constexpr UINT kLast = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT - 1;
  ID3D11ShaderResourceView* view = allLevels.Get();
  ID3D11RenderTargetView* target = level1Target.Get();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    context->CSSetShaderResources(kLast, 1, &view);
    context->GSSetShaderResources(kLast - 1, 1, &view);
    context->PSSetShaderResources(0, 1, &view);
    // Read afresh in each round, because the count keeps growing while each round answers only for
    // its own three hazards.
    const UINT hazards = aids->GetHazardCount();
    {
      debugchecks::ExpectDebugReports reports(debugchecks::kHazard, 3);
      context->OMSetRenderTargets(1, &target, nullptr);
    }
    EXPECT_EQ(aids->GetHazardCount(), hazards + 3);
    // Both start as a non-null view, so a null afterwards proves that the getter wrote the slot's
    // content. Nothing needs releasing when the expectations hold.
    ID3D11ShaderResourceView* bound[2] = {view, view};
    context->CSGetShaderResources(kLast, 1, &bound[0]);
    context->GSGetShaderResources(kLast - 1, 1, &bound[1]);
    EXPECT_EQ(bound[0], nullptr);
    EXPECT_EQ(bound[1], nullptr);
    EXPECT_EQ(Bound(0), nullptr);
    // Clearing also drops the target. Were it still bound, the second round's views would read as
    // null as soon as they were set, outside the scope that expects reports.
    context->ClearState();
  }
}

// The reverse order of binding: the target is there first, so the view is turned away on its way
// in instead of being removed later. Slot 4 beside slot 3 shows that one refused view does not
// take its neighbour with it.
TEST_F(HazardTest, AViewOfABoundTargetReadsAsNull) {
  ID3D11RenderTargetView* target = level1Target.Get();
  context->OMSetRenderTargets(1, &target, nullptr);
  ID3D11ShaderResourceView* views[2] = {level0.Get(), allLevels.Get()};
  {
    debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, 1);
    context->PSSetShaderResources(3, 2, views);
  }
  EXPECT_EQ(Bound(3), level0.Get());
  EXPECT_EQ(Bound(4), nullptr);
  EXPECT_EQ(aids->GetHazardCount(), 1u);
  // Once the target is gone the view binds.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  context->PSSetShaderResources(4, 1, &views[1]);
  EXPECT_EQ(Bound(4), allLevels.Get());
  EXPECT_EQ(aids->GetHazardCount(), 1u);
}

// A range sets exactly its own slots, whatever it holds and wherever it starts and ends; views
// of a bound target within it read as null, their hazards journaled in rising slot order.
TEST_F(HazardTest, SlotRangesSetExactlyTheirSlots) {
  constexpr UINT kSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;
  // Each step's views repeat its pattern: 'a' the view of all levels, '0' that of level 0, '.' null.
  struct Step {
    UINT start, count;
    const char* pattern;
  };
  // The ranges stop at slot 64, start there and cross it, and they reach slot 127; one is empty.
  // They build on each other: {63, 2, "0a"} puts level 0 in slot 63 and all levels in slot 64,
  // then {1, 126, "."} clears slots 1 to 126 and must leave 0 and 127 alone.
  const Step steps[] = {
      {0, kSlots, "a0"}, {10, 100, "."}, {62, 4, "0"}, {127, 1, "."}, {0, 0, "."},
      {64, 64, ".a"},    {0, 64, "."},   {63, 2, "0a"}, {1, 126, "."},
  };
  // What each pixel slot should hold, kept as plain pointers without references; the fixture's
  // members keep the views alive.
  std::vector<ID3D11ShaderResourceView*> model(kSlots, nullptr);
  const auto viewOf = [&](char c) -> ID3D11ShaderResourceView* {
    return c == 'a' ? allLevels.Get() : c == '0' ? level0.Get() : nullptr;
  };
  // Compares all 128 slots and not just the range last set, so a write that spills past either end
  // shows up. Every non-null view the getter returns carries a reference that has to be released
  // here.
  const auto check = [&](const char* when) {
    std::vector<ID3D11ShaderResourceView*> bound(kSlots, nullptr);
    context->PSGetShaderResources(0, kSlots, bound.data());
    for (UINT slot = 0; slot < kSlots; ++slot) {
      EXPECT_EQ(bound[slot], model[slot]) << when << " slot " << slot;
      if (bound[slot]) bound[slot]->Release();
    }
  };
  for (const Step& step : steps) {
    std::vector<ID3D11ShaderResourceView*> views(step.count);
    const size_t length = std::strlen(step.pattern);
    // The pattern wraps round and counts from the start of the range, not from slot 0: ".a" from
    // slot 64 gives null to 64 and the view of all levels to 65. A '.' stores null in the slot; it
    // does not skip it.
    for (UINT i = 0; i < step.count; ++i) views[i] = model[step.start + i] = viewOf(step.pattern[i % length]);
    context->PSSetShaderResources(step.start, step.count, views.data());
    check((std::to_string(step.start) + "+" + std::to_string(step.count)).c_str());
  }

  ID3D11RenderTargetView* target = level1Target.Get();
  {
    // Counted from the model so that the expectation follows the step table. With these steps only
    // slot 127 still holds the view of all levels, left by {64, 64, ".a"} at offset 63, so the
    // count is 1. The assertion below keeps a changed table from making this part check nothing.
    const auto unbound = static_cast<size_t>(std::count(model.begin(), model.end(), allLevels.Get()));
    ASSERT_GT(unbound, 0u);
    debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, unbound);
    context->OMSetRenderTargets(1, &target, nullptr);
  }
  for (UINT slot = 0; slot < kSlots; ++slot) {
    if (model[slot] == allLevels.Get()) model[slot] = nullptr;
  }
  check("after the target");
  // Switched on only now, so the hazard from binding the target above is not among the entries
  // read below.
  aids->SetJournalEnabled(true);
  const UINT hazards = aids->GetHazardCount();
  std::vector<ID3D11ShaderResourceView*> views(8);
  // Slots 60 to 67: even offsets take the view of all levels, odd ones that of level 0. The model
  // first records what is asked for; the four slots that the bound target turns to null are
  // corrected after the call.
  for (UINT i = 0; i < 8; ++i) views[i] = model[60 + i] = i % 2 ? level0.Get() : allLevels.Get();
  {
    debugchecks::ExpectDebugReports reports(debugchecks::kHazard, 4);
    context->PSSetShaderResources(60, 8, views.data());
  }
  for (UINT slot : {60u, 62u, 64u, 66u}) model[slot] = nullptr;
  check("with the target bound");
  EXPECT_EQ(aids->GetHazardCount(), hazards + 4);
  std::vector<std::string> hazardSlots;
  for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) {
    if (entry.call != "Hazard") continue;
    const size_t at = entry.args.find("slot ");
    ASSERT_NE(at, std::string::npos) << entry.args;
    // "slot " is five characters long and the slots here have two digits, so the two characters
    // after it are the whole number. Slots below 10 or above 99 would need another way of cutting.
    hazardSlots.push_back(entry.args.substr(at + 5, 2));
  }
  // The order matters as well as the set: the entries must follow the slots upwards, across slot
  // 64 too.
  EXPECT_EQ(hazardSlots, (std::vector<std::string>{"60", "62", "64", "66"}));
}

// Views are checked against the outputs bound now: each change of targets, depth or compute
// views (a switch to another texture among them) decides what reads as null from then on.
TEST_F(HazardTest, ViewsAreCheckedAgainstTheOutputsBoundNow) {
  // 4 x 4, as level 1 of the fixture's texture: the two targets may be bound together.
  auto other = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11RenderTargetView> otherTarget;
  Com<ID3D11ShaderResourceView> otherView;
  ASSERT_EQ(device->CreateRenderTargetView(other.Get(), nullptr, &otherTarget), S_OK);
  ASSERT_EQ(device->CreateShaderResourceView(other.Get(), nullptr, &otherView), S_OK);
  // Named variables, because the calls below take the address of a pointer. The lambdas in the
  // cases capture them by reference, so they must outlive the table.
  ID3D11RenderTargetView* mine = level1Target.Get();
  ID3D11RenderTargetView* theirs = otherTarget.Get();
  struct Case {
    const char* what;
    std::function<void()> bind;
    bool mineReadable, theirsReadable;
    // The views the previous case left bound that the new outputs unbind, and those read as null.
    size_t unbound, readAsNull;
  };
  // The order of the cases is part of the test, since each starts from the views the one before
  // left bound. After "my target" only otherView is bound, so "the other target" unbinds one; that
  // leaves allLevels, which "both" unbinds in turn. "None" then lets both views bind, and the last
  // case unbinds allLevels before the state is cleared.
  const Case cases[] = {
      {"my target", [&] { context->OMSetRenderTargets(1, &mine, nullptr); }, false, true, 0, 1},
      {"the other target", [&] { context->OMSetRenderTargets(1, &theirs, nullptr); }, true, false, 1, 1},
      {"both", [&] {
         ID3D11RenderTargetView* both[2] = {theirs, mine};
         context->OMSetRenderTargets(2, both, nullptr);
       }, false, false, 1, 2},
      {"none", [&] { context->OMSetRenderTargets(0, nullptr, nullptr); }, true, true, 0, 0},
      {"my target, then cleared state", [&] {
         context->OMSetRenderTargets(1, &mine, nullptr);
         context->ClearState();
       }, true, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Separate scopes for changing the outputs and for setting the views keep a surplus report
      // in one step from making up for a missing one in the other.
      debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, c.unbound);
      c.bind();
    }
    ID3D11ShaderResourceView* views[2] = {allLevels.Get(), otherView.Get()};
    {
      debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, c.readAsNull);
      context->PSSetShaderResources(0, 2, views);
    }
    EXPECT_EQ(Bound(0), c.mineReadable ? allLevels.Get() : nullptr) << c.what;
    EXPECT_EQ(Bound(1), c.theirsReadable ? otherView.Get() : nullptr) << c.what;
  }
}

TEST_F(HazardTest, ReadOnlyDepthPlanesMayBeSampled) {
  // Typeless, so that the same texture can carry a depth-stencil view and two shader views, each
  // with its own typed format.
  auto depth = MakeTexture2D(8, 8, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
  const auto dsv = [&](UINT flags) {
    D3D11_DEPTH_STENCIL_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    desc.Flags = flags;
    Com<ID3D11DepthStencilView> view;
    EXPECT_EQ(device->CreateDepthStencilView(depth.Get(), &desc, &view), S_OK);
    return view;
  };
  const auto srv = [&](DXGI_FORMAT format) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D = {0, 1};
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(depth.Get(), &desc, &view), S_OK);
    return view;
  };
  // Two views of one texture and one level that differ only in the plane they read: depth here,
  // stencil in the next. Hazards therefore have to be decided by plane as well.
  auto depthPlane = srv(DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  auto stencilPlane = srv(DXGI_FORMAT_X24_TYPELESS_G8_UINT);
  struct Case {
    const char* what;
    UINT flags;
    bool depthReadable;
    bool stencilReadable;
  };
  // A plane can be sampled only if the bound depth view is read-only for that same plane. With
  // read-only depth, the depth view binds and the stencil view reads as null: one hazard. The
  // writable view that follows then unbinds the one remaining view, so both steps together give
  // two hazards in every case.
  const Case cases[] = {
      {"writable", 0, false, false},
      {"read-only depth", D3D11_DSV_READ_ONLY_DEPTH, true, false},
      {"read-only stencil", D3D11_DSV_READ_ONLY_STENCIL, false, true},
      {"read-only", D3D11_DSV_READ_ONLY_DEPTH | D3D11_DSV_READ_ONLY_STENCIL, true, true},
  };
  for (const Case& c : cases) {
    auto target = dsv(c.flags);
    context->OMSetRenderTargets(0, nullptr, target.Get());
    ID3D11ShaderResourceView* views[2] = {depthPlane.Get(), stencilPlane.Get()};
    const size_t readable = size_t{c.depthReadable} + size_t{c.stencilReadable};
    {
      debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, 2 - readable);
      context->PSSetShaderResources(0, 2, views);
    }
    EXPECT_EQ(Bound(0), c.depthReadable ? depthPlane.Get() : nullptr) << c.what;
    EXPECT_EQ(Bound(1), c.stencilReadable ? stencilPlane.Get() : nullptr) << c.what;
    // Binding a writable depth view afterwards unbinds what it writes.
    auto writable = dsv(0);
    {
      debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, readable);
      context->OMSetRenderTargets(0, nullptr, writable.Get());
    }
    EXPECT_EQ(Bound(0), nullptr) << c.what;
    EXPECT_EQ(Bound(1), nullptr) << c.what;
    // Takes the writable view off again before it goes out of scope, so the next case starts with
    // no depth view and both slots empty.
    context->OMSetRenderTargets(0, nullptr, nullptr);
  }
}

// A refused call must leave the earlier binding whole: neither cleared nor replaced by the part of
// the new set that would have been valid.
TEST_F(HazardTest, RefusedTargetSetsChangeNothing) {
  auto other = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> small;
  ASSERT_EQ(device->CreateRenderTargetView(other.Get(), nullptr, &small), S_OK);
  auto big = MakeTexture2D(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> full;
  ASSERT_EQ(device->CreateRenderTargetView(big.Get(), nullptr, &full), S_OK);
  ID3D11RenderTargetView* first = full.Get();
  context->OMSetRenderTargets(1, &first, nullptr);

  ID3D11RenderTargetView* mismatched[2] = {full.Get(), small.Get()};  // 8 x 8 and 4 x 4
  ID3D11RenderTargetView* twice[2] = {full.Get(), full.Get()};
  const UINT refused = aids->GetRefusedCallCount();
  context->OMSetRenderTargets(2, mismatched, nullptr);
  context->OMSetRenderTargets(2, twice, nullptr);
  // Direct3D 11 has eight target slots, so nine is refused for the count alone. The array holds
  // only two entries, so the refusal has to come before the entries are read.
  context->OMSetRenderTargets(9, twice, nullptr);
  EXPECT_EQ(aids->GetRefusedCallCount(), refused + 3);
  ID3D11RenderTargetView* bound[2] = {};
  context->OMGetRenderTargets(2, bound, nullptr);
  EXPECT_EQ(bound[0], full.Get());
  // Every refused call had the valid full view as its first entry, so slot 0 alone could not show
  // a half-applied set; slot 1 staying null does.
  EXPECT_EQ(bound[1], nullptr);
  bound[0]->Release();
}

TEST_F(DeviceTest, JournalRecordsCallsWithArguments) {
  auto target = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11RenderTargetView> rtv;
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &rtv), S_OK);
  ASSERT_EQ(device->CreateShaderResourceView(target.Get(), nullptr, &srv), S_OK);
  // The journal names objects by "#" and their id. The ids are asked for at run time, so the
  // expected text does not depend on how many objects were created before.
  const std::string t = "#" + std::to_string(aids->GetObjectId(rtv.Get()));
  const std::string s = "#" + std::to_string(aids->GetObjectId(srv.Get()));

  context->Draw(3, 0);  // journal off: nothing recorded
  EXPECT_TRUE(aids->GetJournal().empty());
  aids->SetJournalEnabled(true);
  ID3D11ShaderResourceView* view = srv.Get();
  context->PSSetShaderResources(0, 1, &view);
  ID3D11RenderTargetView* targets[1] = {rtv.Get()};
  {
    debugchecks::ExpectDebugReports hazards(debugchecks::kHazard, 1);
    context->OMSetRenderTargets(1, targets, nullptr);
  }
  const D3D11_VIEWPORT viewport{0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  const float color[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  context->ClearRenderTargetView(rtv.Get(), color);
  context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // Not a topology at all: the call is journaled with its raw value first, and a "Refused" entry
  // follows it.
  context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(77));
  context->Draw(4, 0);
  // Getters are calls too: the kit's start-up reads the bound target and the viewport.
  EXPECT_EQ(context->GetType(), D3D11_DEVICE_CONTEXT_IMMEDIATE);
  ID3D11RenderTargetView* bound = nullptr;
  context->OMGetRenderTargets(1, &bound, nullptr);
  ASSERT_EQ(bound, rtv.Get());
  bound->Release();
  UINT viewportCount = 1;
  D3D11_VIEWPORT viewportBack{};
  context->RSGetViewports(&viewportCount, &viewportBack);

  // Consequences come right after the call that caused them: the hazard follows
  // OMSetRenderTargets, and its stage 4, slot 0 is where PSSetShaderResources put the view.
  // Pointers that a getter writes through appear as "data", or as null if none was given.
  // 0x80070057 is E_INVALIDARG.
  const std::vector<d3d11sw::JournalEntry> expected = {
      {"PSSetShaderResources", "0, 1, [" + s + "]"},
      {"OMSetRenderTargets", "1, [" + t + "], null"},
      {"Hazard", "unbound, stage 4, slot 0, " + s},
      {"RSSetViewports", "1, [{0, 0, 4, 4, 0, 1}]"},
      {"ClearRenderTargetView", t + ", [0, 0.25, 0.5, 1]"},
      {"OMSetBlendState", "null, null, 0xffffffff"},
      {"IASetPrimitiveTopology", "5"},
      {"IASetPrimitiveTopology", "77"},
      {"Refused", "IASetPrimitiveTopology, unknown topology, 0x80070057"},
      {"Draw", "4, 0"},
      {"GetType", ""},
      {"OMGetRenderTargets", "1, data, null"},
      {"RSGetViewports", "1, data"},
  };
  const auto& journal = aids->GetJournal();
  // Must stop the test on a mismatch, because the loop below indexes the journal by the expected
  // length.
  ASSERT_EQ(journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(journal[i].call, expected[i].call) << i;
    EXPECT_EQ(journal[i].args, expected[i].args) << i;
  }
  aids->ClearJournal();
  EXPECT_TRUE(aids->GetJournal().empty());
}

TEST_F(DeviceTest, BindingsComeBackFromTheirGetters) {
  D3D11_VIEWPORT viewports[2] = {{0.5f, 0.5f, 99.6f, 99.6f, 0.0f, 1.0f}, {1, 2, 3, 4, 0.25f, 0.75f}};
  context->RSSetViewports(2, viewports);
  UINT count = 0;
  // Without an array the getter only reports how many viewports are bound.
  context->RSGetViewports(&count, nullptr);
  EXPECT_EQ(count, 2u);
  D3D11_VIEWPORT back[3];
  // Asks for one more than is bound. The array is not initialised, so the zero width of the third
  // entry has to come from the getter.
  count = 3;
  context->RSGetViewports(&count, back);
  EXPECT_EQ(std::memcmp(back, viewports, sizeof(viewports)), 0);
  EXPECT_EQ(back[2].Width, 0.0f);

  const D3D11_RECT rect{1, 2, 30, 40};
  context->RSSetScissorRects(1, &rect);
  D3D11_RECT rectBack{};
  count = 1;
  context->RSGetScissorRects(&count, &rectBack);
  EXPECT_EQ(std::memcmp(&rectBack, &rect, sizeof(rect)), 0);

  const D3D11_BUFFER_DESC ibDesc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  Com<ID3D11Buffer> indices;
  ASSERT_EQ(device->CreateBuffer(&ibDesc, nullptr, &indices), S_OK);
  // The offset is in bytes: 6 is a multiple of the two-byte index size and skips three indices.
  context->IASetIndexBuffer(indices.Get(), DXGI_FORMAT_R16_UINT, 6);
  ID3D11Buffer* ib = nullptr;
  DXGI_FORMAT format{};
  UINT offset = 0;
  context->IAGetIndexBuffer(&ib, &format, &offset);
  EXPECT_EQ(ib, indices.Get());
  EXPECT_EQ(format, DXGI_FORMAT_R16_UINT);
  EXPECT_EQ(offset, 6u);
  ib->Release();
  // An index buffer cannot serve as a vertex buffer; the refused call leaves the slots alone.
  ID3D11Buffer* buffers[1] = {indices.Get()};
  const UINT stride = 16, zero = 0;
  context->IASetVertexBuffers(3, 1, buffers, &stride, &zero);
  // A marker that is no real buffer: only a getter that writes the slot can turn it into null. It
  // must never be dereferenced or released.
  ID3D11Buffer* vb = reinterpret_cast<ID3D11Buffer*>(0x1);
  context->IAGetVertexBuffers(3, 1, &vb, nullptr, nullptr);
  EXPECT_EQ(vb, nullptr);

  D3D11_BLEND_DESC blendDesc{};
  blendDesc.RenderTarget[0] = {TRUE,
                               D3D11_BLEND_SRC_ALPHA,
                               D3D11_BLEND_INV_SRC_ALPHA,
                               D3D11_BLEND_OP_ADD,
                               D3D11_BLEND_SRC_ALPHA,
                               D3D11_BLEND_INV_SRC_ALPHA,
                               D3D11_BLEND_OP_ADD,
                               7};
  Com<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&blendDesc, &blend), S_OK);
  const float factor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  context->OMSetBlendState(blend.Get(), factor, 0xffffffff);
  ID3D11BlendState* blendBack = nullptr;
  float factorBack[4] = {};
  UINT mask = 0;
  context->OMGetBlendState(&blendBack, factorBack, &mask);
  EXPECT_EQ(blendBack, blend.Get());
  EXPECT_EQ(std::memcmp(factorBack, factor, sizeof(factor)), 0);
  EXPECT_EQ(mask, 0xffffffffu);
  D3D11_BLEND_DESC descBack;
  blendBack->GetDesc(&descBack);
  EXPECT_EQ(std::memcmp(&descBack, &blendDesc, sizeof(descBack)), 0);
  blendBack->Release();
  // A null factor stands for ones.
  context->OMSetBlendState(nullptr, nullptr, 0xffffffff);
  // Outputs the caller does not want may be null. factorBack still holds 0.1 from the read above,
  // so a 1 shows that the default factor replaced it.
  context->OMGetBlendState(nullptr, factorBack, nullptr);
  EXPECT_EQ(factorBack[0], 1.0f);

  // 128 null views clear every slot at once.
  ID3D11ShaderResourceView* nulls[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
  context->GSSetShaderResources(0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, nulls);
  context->SOSetTargets(0, nullptr, nullptr);
  context->GSSetShader(nullptr, nullptr, 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), 1u);  // only the index buffer as a vertex buffer
}

TEST_F(DeviceTest, StateDescriptionsRoundTripAndRefuseBadValues) {
  // The comparison function 0 is no valid value, yet it is accepted and handed back unchanged,
  // since this filter does not compare.
  D3D11_SAMPLER_DESC sampler{D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                             D3D11_TEXTURE_ADDRESS_BORDER,
                             D3D11_TEXTURE_ADDRESS_MIRROR,
                             D3D11_TEXTURE_ADDRESS_CLAMP,
                             0.0f,
                             1,
                             static_cast<D3D11_COMPARISON_FUNC>(0),
                             {0, 0, 0, 0},
                             0.0f,
                             0.0f};
  Com<ID3D11SamplerState> state;
  ASSERT_EQ(device->CreateSamplerState(&sampler, &state), S_OK);
  D3D11_SAMPLER_DESC back;
  state->GetDesc(&back);
  EXPECT_EQ(std::memcmp(&back, &sampler, sizeof(back)), 0);

  // Each bad description changes one field of the accepted one, so the refusal can only come from
  // that field. Address modes start at 1; a comparison filter makes the function of 0 count; and
  // 0x2 is not a filter value.
  D3D11_SAMPLER_DESC badAddress = sampler;
  badAddress.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(0);
  D3D11_SAMPLER_DESC comparisonWithoutFunction = sampler;
  comparisonWithoutFunction.Filter = D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT;
  D3D11_SAMPLER_DESC badFilter = sampler;
  badFilter.Filter = static_cast<D3D11_FILTER>(0x2);
  for (const D3D11_SAMPLER_DESC* desc : {&badAddress, &comparisonWithoutFunction, &badFilter}) {
    Com<ID3D11SamplerState> refused;
    EXPECT_EQ(device->CreateSamplerState(desc, &refused), E_INVALIDARG);
  }

  D3D11_RASTERIZER_DESC rasterizer{D3D11_FILL_SOLID, D3D11_CULL_NONE, TRUE, 0, 0.0f, 0.0f, FALSE, TRUE, TRUE, FALSE};
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(device->CreateRasterizerState(&rasterizer, &rs), S_OK);
  // Cull modes start at 1. The description was accepted just before with D3D11_CULL_NONE, so this
  // field alone causes the refusal.
  rasterizer.CullMode = static_cast<D3D11_CULL_MODE>(0);
  EXPECT_EQ(device->CreateRasterizerState(&rasterizer, &rs), E_INVALIDARG);

  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0] = {TRUE,
                           D3D11_BLEND_ONE,
                           D3D11_BLEND_ONE,
                           D3D11_BLEND_OP_ADD,
                           D3D11_BLEND_SRC_COLOR,
                           D3D11_BLEND_ONE,
                           D3D11_BLEND_OP_ADD,
                           15};  // colour factor on alpha
  Com<ID3D11BlendState> bs;
  EXPECT_EQ(device->CreateBlendState(&blend, &bs), E_INVALIDARG);

  const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                        D3D11_COMPARISON_ALWAYS};
  D3D11_DEPTH_STENCIL_DESC depth{FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, FALSE, 0xff, 0xff, keep,
                                 keep};
  // The depth test is off in this description, and the invalid function is refused all the same:
  // fields are checked even when they would have no effect.
  depth.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(0);
  Com<ID3D11DepthStencilState> ds;
  EXPECT_EQ(device->CreateDepthStencilState(&depth, &ds), E_INVALIDARG);
}

TEST_F(DeviceTest, DeferredContextKeepsBindingsAndExecutesNothing) {
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  EXPECT_EQ(deferred->GetType(), D3D11_DEVICE_CONTEXT_DEFERRED);
  auto target = MakeTexture2D(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &rtv), S_OK);
  ID3D11RenderTargetView* targets[1] = {rtv.Get()};
  deferred->OMSetRenderTargets(1, targets, nullptr);
  ID3D11RenderTargetView* back = nullptr;
  deferred->OMGetRenderTargets(1, &back, nullptr);
  EXPECT_EQ(back, rtv.Get());
  back->Release();
  const float white[4] = {1, 1, 1, 1};
  deferred->ClearRenderTargetView(rtv.Get(), white);
  // 2 x 2 pixels of four bytes make 16. The texture still holds zeros, where an executed clear to
  // white would have left 255 in every byte.
  EXPECT_EQ(ReadBack(target.Get()), std::vector<uint8_t>(16, 0));
  const D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A write-discard map of a dynamic buffer with CPU write access is a valid request in itself, so
  // the error comes from the context being deferred.
  EXPECT_EQ(deferred->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), DXGI_ERROR_INVALID_CALL);
  // The context flags must be 0; any other value is refused.
  EXPECT_EQ(device->CreateDeferredContext(1, &deferred), E_INVALIDARG);
}

}  // namespace
