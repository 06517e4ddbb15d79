// Times the photo window's zoom on a 24-megapixel JPEG (6000 x 4000): decoding it once, making
// the halved copies, and each zoom step up and down the ladder drawn into a 1280 x 800 view,
// beside the same steps drawn straight from the full photo (what the view did before the halved
// copies) and beside rescaling the whole photo at each step. Runs on the offscreen platform.
//   photo_zoom_bench [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "viewer/photoview.h"

using fotheron::PhotoView;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A photo-like picture: smooth gradients with fine detail, so that the JPEG is of a real size.
QImage MakePhoto(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x)
      row[x] = qRgb((x * 255 / w) ^ ((x * y) & 31), (y * 255 / h) ^ ((x + y) & 15), ((x ^ y) & 0xff));
  }
  return img;
}

// The same zoom drawn straight from the full photo: the visible part, smoothly scaled.
void DrawFromFull(QPainter& p, const QImage& full, double scale, QPointF origin, const QRectF& view) {
  const QRectF photo(origin, QSizeF(full.size()) * scale);
  const QRectF target = photo.intersected(view);
  const QRectF source((target.topLeft() - origin) / scale, target.size() / scale);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, full, source);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("photo24mp.jpg"));
  MakePhoto(6000, 4000).save(file, "JPEG", 90);

  QElapsedTimer t;
  t.start();
  QImageReader reader(file);
  QImage decoded = reader.read();
  const double decodeMs = t.nsecsElapsed() / 1e6;

  PhotoView view;
  view.resize(1280, 800);
  t.restart();
  view.setImage(decoded);
  const double copiesMs = t.nsecsElapsed() / 1e6;

  QImage screen(view.size(), QImage::Format_RGB32);
  std::vector<double> stepMs, fullMs;
  double worstStep = 0, worstFull = 0;
  const QImage& full = decoded;
  for (int r = 0; r < rounds; ++r) {
    view.fitToWindow();
    const QPointF around(500, 300);
    // Up from the fitted size to 1600 % and back down, a frame drawn at each step.
    for (int dir : {+1, -1}) {
      for (int k = 0; k < 12; ++k) {
        t.restart();
        if (dir > 0) view.zoomIn(around); else view.zoomOut(around);
        view.render(&screen);
        const double ms = t.nsecsElapsed() / 1e6;
        stepMs.push_back(ms);
        worstStep = std::max(worstStep, ms);

        t.restart();
        QPainter p(&screen);
        p.fillRect(screen.rect(), Qt::darkGray);
        DrawFromFull(p, full, view.scale(), view.photoRect().topLeft(), QRectF(screen.rect()));
        p.end();
        const double fms = t.nsecsElapsed() / 1e6;
        fullMs.push_back(fms);
        worstFull = std::max(worstFull, fms);
      }
    }
  }
  // What a cache of the whole photo scaled to each step would cost a step below 100 %.
  std::vector<double> rescaleMs;
  for (double scale : {0.25, 0.5, 0.7071}) {
    t.restart();
    QImage scaled = full.scaled(full.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    rescaleMs.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("photo 6000x4000 JPEG, view 1280x800, %d rounds of 24 zoom steps\n", rounds);
  std::printf("decode once:                 %8.1f ms\n", decodeMs);
  std::printf("halved copies at load:       %8.1f ms\n", copiesMs);
  std::printf("zoom step + frame (view):    median %6.2f ms, worst %6.2f ms\n", Median(stepMs), worstStep);
  std::printf("same frame from full photo:  median %6.2f ms, worst %6.2f ms\n", Median(fullMs), worstFull);
  std::printf("whole photo rescaled a step:  median %6.2f ms (25 %%, 50 %%, 71 %%)\n", Median(rescaleMs));
  return 0;
}
