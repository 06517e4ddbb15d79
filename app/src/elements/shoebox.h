#pragma once
// The shoebox under the shelf: one small square for each package it holds, up to 20.
#include "elements/element.h"

namespace fotheron {

class Shoebox : public Element {
  Q_OBJECT
 public:
  static constexpr int kSquares = 21;
  static constexpr int kMaxShown = 20;

  explicit Shoebox(QWidget* parent = nullptr);

  int amount() const { return amount_; }
  void setAmount(int amount);
  bool squareShown(int i) const { return i >= 0 && i < shownSquares(); }
  int shownSquares() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int amount_ = 0;
};

}  // namespace fotheron
