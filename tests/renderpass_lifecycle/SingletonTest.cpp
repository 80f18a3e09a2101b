// Singletons and their holders: the published pointer, creation on the engine heap and the
// release from the last holder to the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qocore/Heap.h"
#include "renderpass/framework/Singleton.h"

namespace rptest {
namespace {

std::vector<std::string>& Destroyed() {
  static std::vector<std::string> names;
  return names;
}

struct Padding {
  virtual ~Padding() = default;
  char bytes[24] = {};
};

// The singleton base is not the first base, so its address differs from the object's.
struct First : Padding, Qo::Singleton<First> {
  ~First() override { Destroyed().push_back("First"); }
};
struct Second : Qo::Singleton<Second> {
  virtual ~Second() { Destroyed().push_back("Second"); }
};
// No virtual table: the holder still takes it apart and frees it on the engine heap.
struct Plain : Qo::Singleton<Plain> {
  ~Plain() { Destroyed().push_back("Plain"); }
  int value = 7;
};

TEST(Singleton, PublishesTheCompleteObject) {
  EXPECT_EQ(First::GetInstancePtr(), nullptr);
  {
    First first;
    EXPECT_EQ(First::GetInstancePtr(), &first);
    EXPECT_EQ(&First::GetInstance(), &first);
    EXPECT_EQ(Second::GetInstancePtr(), nullptr) << "one pointer per class";
  }
  EXPECT_EQ(First::GetInstancePtr(), nullptr);
}

TEST(SingletonObj, ReleasesFromTheLastToTheFirst) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  Destroyed().clear();
  {
    Qo::SingletonObjList holders;
    ASSERT_EQ(holders.Reserve(2), 1);
    holders.Append(Qo::SingletonObj<First>::Create());
    holders.Append(Qo::SingletonObj<Plain>::Create());
    holders.Append(Qo::SingletonObj<Second>::Create());  // grows past the reserve
    ASSERT_EQ(holders.GetCount(), 3u);
    ASSERT_NE(First::GetInstancePtr(), nullptr);
    EXPECT_EQ(Plain::GetInstance().value, 7);
    EXPECT_EQ(static_cast<Qo::SingletonObj<Second>*>(holders.Get(2))->Get(), Second::GetInstancePtr());

    Qo::releaseSingletonObjects(holders);
    EXPECT_EQ(holders.GetCount(), 0u);
    EXPECT_EQ(holders.Get(0), nullptr);
  }
  EXPECT_EQ(Destroyed(), (std::vector<std::string>{"Second", "Plain", "First"}));
  EXPECT_EQ(First::GetInstancePtr(), nullptr);
  EXPECT_EQ(Plain::GetInstancePtr(), nullptr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
}

TEST(SingletonObj, NoHolderWithoutMemory) {
  const size_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  for (uint64_t failing : {1u, 2u}) {  // the holder's block, then the object's
    Qo::HeapDebug::FailNthAllocation(failing);
    EXPECT_EQ(Qo::SingletonObj<Second>::Create(), nullptr) << failing;
    EXPECT_EQ(Second::GetInstancePtr(), nullptr);
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  }
  Qo::HeapDebug::FailNthAllocation(0);

  // A list that cannot grow refuses the holder and leaves it to the caller.
  Qo::SingletonObjList holders;
  Qo::SingletonObjBase* holder = Qo::SingletonObj<Second>::Create();
  ASSERT_NE(holder, nullptr);
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(holders.Append(holder), 0);
  Qo::HeapDebug::FailNthAllocation(0);
  EXPECT_EQ(holders.GetCount(), 0u);
  delete holder;
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
}

}  // namespace
}  // namespace rptest
