#pragma once
// An element array: an indexed set of like window elements. Element 0 is the template, part of
// the window design and always hidden; element i is loaded as a copy of the template (its size
// and place) and unloaded by index. Indexes may have gaps; walks skip them.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

namespace fotheron {

template <class T>
class ElementArray {
 public:
  using Factory = std::function<T*(const T& templ)>;

  ElementArray() = default;
  ElementArray(T* templ, Factory factory) : template_(templ), factory_(std::move(factory)) {
    if (template_) template_->hide();
  }

  T* templ() const { return template_; }

  // Loads element i (i >= 1) as a copy of the template. Returns null if i is taken or invalid.
  T* load(int i) {
    if (i < 1 || !template_ || elements_.count(i)) return nullptr;
    T* e = factory_(*template_);
    elements_[i] = e;
    return e;
  }
  // Unloads element i; false when there is no such element. The widget goes at once from the
  // array and from sight, and is deleted once control returns to the event loop, since the
  // element may be the very one whose event handler is unloading it.
  bool unload(int i) {
    auto it = elements_.find(i);
    if (it == elements_.end()) return false;
    Dispose(it->second.data());
    elements_.erase(it);
    return true;
  }
  T* at(int i) const {
    auto it = elements_.find(i);
    return it == elements_.end() ? nullptr : it->second.data();
  }
  bool contains(int i) const { return at(i) != nullptr; }
  int size() const { return static_cast<int>(elements_.size()); }

  // Calls f(i, element) for every loaded element with 1 <= i <= upTo, in index order.
  void forEach(int upTo, const std::function<void(int, T*)>& f) const {
    for (auto it = elements_.begin(); it != elements_.end() && it->first <= upTo;) {
      int i = it->first;
      T* e = it->second.data();
      ++it;  // f may unload element i
      if (e) f(i, e);
    }
  }
  // The same walk from upTo down to 1.
  void forEachDown(int upTo, const std::function<void(int, T*)>& f) const {
    std::map<int, QPointer<T>> copy = elements_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
      if (it->first <= upTo && it->second) f(it->first, it->second.data());
  }
  void unloadAll() {
    for (auto& [i, e] : elements_) Dispose(e.data());
    elements_.clear();
  }

 private:
  static void Dispose(T* e) {
    if (!e) return;
    e->hide();
    e->deleteLater();
  }

  T* template_ = nullptr;
  Factory factory_;
  std::map<int, QPointer<T>> elements_;
};

}  // namespace fotheron
