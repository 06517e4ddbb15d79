#pragma once
// The slide show's list of thumbnail paths: keys are unique, a new key goes to the end, putting
// an existing key leaves it where it is, and keys are read back by 1-based position.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace fotheron {

class PictureList {
 public:
  virtual ~PictureList() = default;
  virtual bool put(const QString& path) = 0;
  // False when the path is not in the list.
  virtual bool remove(const QString& path) = 0;
  virtual int count() const = 0;
  // 1 <= position <= count().
  virtual QString keyAt(int position) const = 0;

  // Creates the list the slide shows use: an OrinDictionary from the class registry. If the
  // dictionary class cannot be had the program still runs, on a plain list of its own.
  static std::unique_ptr<PictureList> create();
  // Whether the last create() used the dictionary, and why not.
  static bool lastCreateUsedDictionary();
  // Whether the slide shows get dictionaries; when not, why says so.
  static bool dictionaryAvailable(QString* why);
  static QString lastCreateError();
};

// The program's own list, used when no dictionary is registered.
class MemoryPictureList final : public PictureList {
 public:
  bool put(const QString& path) override;
  bool remove(const QString& path) override;
  int count() const override { return static_cast<int>(keys_.size()); }
  QString keyAt(int position) const override;

 private:
  std::vector<QString> keys_;
};

}  // namespace fotheron
