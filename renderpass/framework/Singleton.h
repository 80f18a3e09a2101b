// Singletons of the module and the holders that own them. A singleton class derives from
// Singleton<T>, whose constructor publishes the object and whose destructor withdraws it; an
// owner creates the object through a SingletonObj<T> and keeps the holder in a SingletonObjList,
// which gives the objects up from the last to the first, so that a singleton never outlives one
// it was created after.
#pragma once

#include <cstdint>
#include <new>

#include "qocore/Heap.h"
#include "renderpass/framework/Export.h"

namespace Qo {

// The pointer is a static data member rather than a function-local static so that it has one
// definition across the process: a host that reads GetInstancePtr() through the inline accessor
// binds to the module's exported pointer instead of a copy of its own.
template <typename T>
class QO_RENDERPASS_API Singleton {
 public:
  // The base is turned into the complete T only here, once T is constructed: during T's own
  // construction the base is not yet a T, and the conversion would not be valid.
  static T& GetInstance() { return *static_cast<T*>(instance); }
  static T* GetInstancePtr() { return static_cast<T*>(instance); }

 protected:
  Singleton() { Instance() = this; }
  ~Singleton() { Instance() = nullptr; }
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 private:
  static Singleton*& Instance() { return instance; }
  static Singleton* instance;
};

template <typename T>
Singleton<T>* Singleton<T>::instance = nullptr;

class QO_RENDERPASS_API SingletonObjBase {
 public:
  virtual ~SingletonObjBase() = default;

  // Holders live on the engine heap like the objects they hold.
  static void operator delete(void* block) { Qo::HeapFree(block); }

 protected:
  SingletonObjBase() = default;
  SingletonObjBase(const SingletonObjBase&) = delete;
  SingletonObjBase& operator=(const SingletonObjBase&) = delete;
};

template <typename T>
class SingletonObj final : public SingletonObjBase {
 public:
  // A holder with a newly constructed T; null when the engine heap has no block for either (then
  // nothing is left behind).
  static SingletonObj* Create() {
    void* block = Qo::HeapAlloc(nullptr, -1, nullptr, sizeof(SingletonObj), alignof(SingletonObj));
    if (block == nullptr) return nullptr;
    SingletonObj* holder = nullptr;
    try {
      holder = ::new (block) SingletonObj();
    } catch (...) {
      // The object's own constructor ran out of memory (its block went back with it): the holder's
      // block goes too, and the caller sees the same failure.
      Qo::HeapFree(block);
      throw;
    }
    if (holder->object == nullptr) {
      delete holder;
      return nullptr;
    }
    return holder;
  }

  ~SingletonObj() override {
    // The object came from the engine heap, so it goes back there whatever the global delete of
    // the binary is; a virtual destructor still runs as the object's own.
    if (object != nullptr) {
      object->~T();
      Qo::HeapFree(object);
    }
    object = nullptr;
  }

  T* Get() const { return object; }

 private:
  SingletonObj() : object(new (nullptr, -1, nullptr) T()) {}
  T* object;
};

// A growable list of holders on the engine heap.
class QO_RENDERPASS_API SingletonObjList {
 public:
  SingletonObjList() = default;
  ~SingletonObjList();
  SingletonObjList(const SingletonObjList&) = delete;
  SingletonObjList& operator=(const SingletonObjList&) = delete;

  // 1 when room for `capacity` holders exists afterwards.
  int Reserve(uint32_t capacity);
  // 1 when the holder was appended; 0 (the caller keeps the holder) when there is no room and
  // no memory to make some.
  int Append(SingletonObjBase* holder);
  uint32_t GetCount() const { return count; }
  SingletonObjBase* Get(uint32_t index) const { return index < count ? items[index] : nullptr; }

 private:
  friend void releaseSingletonObjects(SingletonObjList& list);
  SingletonObjBase** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// Destroys the holders from the last to the first (each deletes its singleton), leaves every
// entry null and frees the list's storage.
QO_RENDERPASS_API void releaseSingletonObjects(SingletonObjList& list);

}  // namespace Qo
