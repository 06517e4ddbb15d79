#pragma once
// The photo window's decoding, on worker threads: a photo fitted to a box (the screen), for the
// photo shown and for those decoded ahead of it, and parts of a photo at a zoom's scale. Each
// fitted picture comes with halved copies, so that any smaller scale is drawn smoothly from a copy
// at most twice its size. Results come back on the loader's own thread through decoded().
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QThreadPool>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace fotheron {

struct DecodedPicture {
  QString path;
  QSize photoSize;              // upright, in the photo's pixels; empty when it cannot be read
  QRectF covered;               // the part of the photo levels[0] shows, in the photo's pixels
  std::vector<QImage> levels;   // the picture, then its halves; empty when decoding failed
  QString error;
  double scale() const { return levels.empty() ? 0 : levels.front().width() / covered.width(); }
};
using DecodedPtr = std::shared_ptr<const DecodedPicture>;

class PhotoLoader : public QObject {
  Q_OBJECT
 public:
  // Below this side a halved copy is not worth keeping: drawing it costs nothing anyway.
  static constexpr int kSmallestLevel = 512;

  explicit PhotoLoader(QObject* parent = nullptr);
  ~PhotoLoader() override;

  // The whole photo fitted into box, with its halves. Urgent jobs go before the ones ahead.
  quint64 decodeFitted(const QString& path, QSize box, bool urgent);
  // The part region (photo pixels) at a scale of at least scale.
  quint64 decodePart(const QString& path, QRect region, double scale);
  // A cancelled job's picture never comes.
  void cancel(quint64 job);
  // Waits for every job started (for tests and benchmarks).
  void waitForDone();

 Q_SIGNALS:
  void decoded(quint64 job, fotheron::DecodedPtr picture);

 private:
  quint64 start(const QString& path, QSize box, QRect region, double scale, int priority);

  QThreadPool pool_;
  std::map<quint64, std::shared_ptr<std::atomic<bool>>> running_;
  quint64 next_ = 0;
};

}  // namespace fotheron
