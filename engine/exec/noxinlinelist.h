// TNOXInlineList: a list of a few pointers held inside the object, moving onto the heap only past
// its inline capacity. A statement's per-run lists (the tables it reads, their databases, the locks
// it takes) hold one or two items and then allocate nothing.
#pragma once
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace nox {

template <class T, size_t N>
class TNOXInlineList {
  static_assert(std::is_trivially_copyable_v<T>, "an inline list holds plain items (pointers)");

public:
  TNOXInlineList() = default;
  TNOXInlineList(const TNOXInlineList&) = default;
  TNOXInlineList& operator=(const TNOXInlineList&) = default;
  // The source is left empty: its count must not outlive the heap items it gave away.
  TNOXInlineList(TNOXInlineList&& Other) noexcept
      : FInline(Other.FInline), FHeap(std::move(Other.FHeap)), FCount(std::exchange(Other.FCount, 0)) {
    Other.FHeap.clear();
  }
  TNOXInlineList& operator=(TNOXInlineList&& Other) noexcept {
    if (this == &Other) return *this;
    FInline = Other.FInline;
    FHeap = std::move(Other.FHeap);
    FCount = std::exchange(Other.FCount, 0);
    Other.FHeap.clear();
    return *this;
  }

  // Appends Item; past N items every item moves to the heap.
  void push_back(T Item) {
    if (FHeap.empty() && FCount < N) {
      FInline[FCount++] = Item;
      return;
    }
    if (FHeap.empty()) FHeap.assign(FInline.begin(), FInline.begin() + FCount);
    FHeap.push_back(Item);
    ++FCount;
  }
  // Makes room for Count items: the pushes up to Count items then allocate nothing (a clear keeps
  // the room).
  void reserve(size_t Count) {
    if (Count > N) FHeap.reserve(Count);
  }
  void clear() noexcept {
    FHeap.clear();
    FCount = 0;
  }
  bool empty() const noexcept { return FCount == 0; }
  size_t size() const noexcept { return FCount; }
  T front() const noexcept { return *begin(); }
  const T* begin() const noexcept { return FHeap.empty() ? FInline.data() : FHeap.data(); }
  const T* end() const noexcept { return begin() + FCount; }

private:
  std::array<T, N> FInline{};
  std::vector<T> FHeap;
  size_t FCount = 0;
};

}  // namespace nox
