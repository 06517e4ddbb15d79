/*
 * Decodes photos on a two-thread pool and hands each result back on the loader's own thread. Every
 * job gets a rising id and a shared cancel flag kept in running_. The worker checks that flag
 * before starting, between halvings and before posting, and the posted result is emitted only if
 * the job is still in running_. cancel() both sets the flag and erases the entry, so a result
 * already on its way is dropped too.
 */
#include "viewer/photoloader.h"

#include <algorithm>
#include "photofile/photodecoder.h"

namespace fotheron {

PhotoLoader::PhotoLoader(QObject* parent) : QObject(parent) {
  // One thread for the photo shown, one for the photos ahead and the parts.
  pool_.setMaxThreadCount(2);
  pool_.setExpiryTimeout(5000);
}

PhotoLoader::~PhotoLoader() {
  // Setting every flag first makes queued jobs return at once and stops halving, so the wait is
  // short.
  for (auto& [job, flag] : running_) flag->store(true);
  pool_.waitForDone();
}

void PhotoLoader::waitForDone() { pool_.waitForDone(); }

quint64 PhotoLoader::decodeFitted(const QString& path, QSize box, bool urgent) {
  // Pool priorities: urgent fitted 2, parts 1, fitted ahead 0; higher runs first.
  return start(path, box, QRect(), 0, urgent ? 2 : 0);
}

quint64 PhotoLoader::decodePart(const QString& path, QRect region, double scale) {
  return start(path, QSize(), region, scale, 1);
}

void PhotoLoader::cancel(quint64 job) {
  auto it = running_.find(job);
  if (it == running_.end()) return;
  it->second->store(true);
  running_.erase(it);
}

quint64 PhotoLoader::start(const QString& path, QSize box, QRect region, double scale, int priority) {
  // Ids start at 1, so callers can use 0 for "no job".
  const quint64 job = ++next_;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  running_[job] = cancelled;
  pool_.start(
      [this, job, path, box, region, scale, cancelled] {
        if (cancelled->load()) return;
        auto pic = std::make_shared<DecodedPicture>();
        pic->path = path;
        PhotoFile file;
        if (file.open(path)) {
          pic->photoSize = file.size();
          QImage img = box.isValid() ? file.decodeFitted(box, &pic->covered, cancelled.get())
                                     : file.decode(region, scale, &pic->covered, cancelled.get());
          if (!img.isNull()) {
            pic->levels.push_back(std::move(img));
            // Only fitted jobs are halved. For example, 3000×2000 gives 1500×1000, then 750×500,
            // and stops there because 750 is not above 1024.
            while (box.isValid() &&
                   std::max(pic->levels.back().width(), pic->levels.back().height()) > 2 * kSmallestLevel &&
                   !cancelled->load()) {
              const QImage& l = pic->levels.back();
              pic->levels.push_back(l.scaled(std::max(1, l.width() / 2), std::max(1, l.height() / 2),
                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
          } else {
            pic->error = file.error();
          }
        } else {
          pic->error = file.error();
        }
        if (cancelled->load()) return;
        // Handed over on the loader's thread; a job cancelled meanwhile is dropped there.
        QMetaObject::invokeMethod(
            this,
            [this, job, pic = DecodedPtr(std::move(pic))] {
              auto it = running_.find(job);
              // Absent means it was cancelled after the worker's last check.
              if (it == running_.end()) return;
              running_.erase(it);
              Q_EMIT decoded(job, pic);
            },
            Qt::QueuedConnection);
      },
      priority);
  return job;
}

}  // namespace fotheron
