// Times the photo window's opening of 24-, 50- and 108-megapixel JPEGs, on two roads:
//   old: the whole photo decoded by Qt's reader on the window's thread, then halved copies made
//        (what the window did before; Qt refuses pictures above its allocation limit, so the
//        old road is also run with that limit lifted, to see what it would cost);
//   new: the view's own road, PhotoView::setPhoto: the header read at once, the photo decoded
//        fitted to the screen on a worker thread at the JPEG decoder's reduced size, and the
//        next photo decoded ahead while the person looks at this one.
// For each: time from the call to the first fitted frame drawn, time to the next photo's frame
// after a step taken a second later, and the process's peak memory (each case runs in a process
// of its own, so the peaks do not mix). The view is 1280 x 800 on the offscreen platform, whose
// screen is 800 x 600: the new road's fitted pictures are made for that screen (on a 1920 x 1080
// screen a 24 MP photo decodes at 3/8 instead of 1/4).
//   photo_open_bench [PHOTO_FOLDER]     (the photos are made there when missing; default: temporary)
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstring>
#include "photofile/photodecoder.h"
#include "viewer/photoloader.h"
#include "viewer/photoview.h"

using fotheron::PhotoView;

namespace {

struct Size {
  const char* name;
  int w, h;
};
const Size kSizes[] = {{"24 MP", 6000, 4000}, {"50 MP", 8660, 5774}, {"108 MP", 12000, 9000}};

double PeakMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// A photo-like picture: gradients with fine detail, so that the JPEG has a photo's weight
// (about 3 bits a pixel).
bool MakePhoto(const QString& file, int w, int h, int seed) {
  return fotheron::WriteJpegRows(file, w, h, 90, [w, h, seed](int y, unsigned char* rgb) {
    for (int x = 0; x < w; ++x, rgb += 3) {
      rgb[0] = static_cast<unsigned char>((x * 255 / w) ^ ((x * y + seed) & 31));
      rgb[1] = static_cast<unsigned char>((y * 255 / h) ^ ((x + y) & 15));
      rgb[2] = static_cast<unsigned char>((x ^ (y + seed)) & 0xff);
    }
  });
}

QString PhotoPath(const QString& dir, const Size& s, int k) {
  return QDir(dir).filePath(QStringLiteral("photo%1x%2-%3.jpg").arg(s.w).arg(s.h).arg(k));
}

// One case, in this process: prints "first_ms next_ms peak_mb" (-1 for a photo that cannot be
// read).
int Measure(const QString& road, const QString& a, const QString& b) {
  QWidget host;
  host.resize(1282, 802);
  PhotoView view(&host);
  view.resize(1282, 802);
  host.show();
  QImage screen(view.size(), QImage::Format_RGB32);
  QCoreApplication::processEvents();
  const double base = PeakMb();
  QElapsedTimer t;

  auto oldRoad = [&](const QString& path) -> double {
    t.restart();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage img = reader.read();
    if (img.isNull()) return -1;
    view.setImage(std::move(img));
    view.render(&screen);
    return t.nsecsElapsed() / 1e6;
  };
  auto newRoad = [&](const QString& path) -> double {
    t.restart();
    view.setPhoto(path);
    while (!view.pictureShown() && !view.isNull()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (!view.pictureShown()) QThread::usleep(200);
    }
    if (view.isNull()) return -1;
    view.render(&screen);
    return t.nsecsElapsed() / 1e6;
  };

  double first = 0, next = 0;
  if (road == QLatin1String("new")) {
    first = newRoad(a);
    view.decodeAhead({b});
  } else {
    if (road == QLatin1String("old-unlimited")) QImageReader::setAllocationLimit(0);
    first = oldRoad(a);
  }
  // A second with the photo, as a person looks at it; the window's thread stays free.
  QElapsedTimer pace;
  pace.start();
  while (pace.elapsed() < 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(5);
  }
  next = road == QLatin1String("new") ? newRoad(b) : oldRoad(b);
  std::printf("%.1f %.1f %.1f %.1f\n", first, next, PeakMb(), base);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 5 && std::strcmp(argv[1], "--case") == 0) {
    QApplication app(argc, argv);
    return Measure(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
  }
  QCoreApplication app(argc, argv);
  QTemporaryDir tmp;
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
  QDir().mkpath(dir);
  for (const Size& s : kSizes)
    for (int k = 0; k < 2; ++k) {
      const QString p = PhotoPath(dir, s, k);
      if (!QFileInfo::exists(p) && !MakePhoto(p, s.w, s.h, k)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(p));
        return 1;
      }
    }
  std::printf("photo window, view 1280 x 800; first frame: call to fitted frame drawn; next: the step\n"
              "to the next photo a second later; peak: the process's peak resident memory (baseline\n"
              "before any photo in brackets). -1: \"Cannot read\".\n\n");
  std::printf("| photo  | road          | first frame ms | next photo ms | peak MB (base) |\n");
  std::printf("|--------|---------------|---------------:|--------------:|---------------:|\n");
  for (const Size& s : kSizes) {
    for (const char* road : {"old", "old-unlimited", "new"}) {
      QProcess p;
      p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--case"), QString::fromLatin1(road), PhotoPath(dir, s, 0), PhotoPath(dir, s, 1)});
      p.waitForFinished(-1);
      double first = 0, next = 0, peak = 0, base = 0;
      const QByteArray out = p.readAllStandardOutput();
      if (std::sscanf(out.constData(), "%lf %lf %lf %lf", &first, &next, &peak, &base) != 4) {
        std::printf("| %-6s | %-13s | failed: %s |\n", s.name, road, out.constData());
        continue;
      }
      auto ms = [](double v) { return v < 0 ? QStringLiteral("Cannot read") : QString::number(v, 'f', 1); };
      std::printf("| %-6s | %-13s | %14s | %13s | %7.0f (%4.0f) |\n", s.name, road, qPrintable(ms(first)),
                  qPrintable(ms(next)), peak, base);
      std::fflush(stdout);
    }
  }
  return 0;
}
