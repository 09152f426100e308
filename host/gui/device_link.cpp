#include "host/gui/device_link.hpp"

namespace g0lab::gui {
namespace {

constexpr double kPollS = 0.02;  // how long the thread waits for bytes before looking at its queue
constexpr int kMaxBatchesInFlight = 2;  // batches handed to the window and not yet taken

}  // namespace

DeviceLink::DeviceLink() {
  qRegisterMetaType<std::vector<host::Message>>();
  // Runs on the window's thread, just before the batch's other receivers.
  connect(
      this, &DeviceLink::messages, this, [this] { --batches_in_flight_; }, Qt::QueuedConnection);
  connect(&thread_, &QThread::started, [this] { loop(); });
  thread_.start();
}

DeviceLink::~DeviceLink() {
  {
    QMutexLocker lock(&mutex_);
    quit_ = true;
  }
  // quit_ ends loop(), quit() ends the event loop the thread enters after it, and wait() keeps the
  // members alive until both are over.
  thread_.quit();
  thread_.wait();
}

void DeviceLink::open(const QString& path) {
  QMutexLocker lock(&mutex_);
  open_path_ = path;
  // A close() not yet acted on is withdrawn, so close() followed at once by open() still ends
  // connected to the new path.
  close_requested_ = false;
  queue_.clear();
}

void DeviceLink::close() {
  QMutexLocker lock(&mutex_);
  close_requested_ = true;
  open_path_.clear();
  queue_.clear();
}

void DeviceLink::send(const host::Command& command) {
  QMutexLocker lock(&mutex_);
  queue_.push_back(command);
}

// The thread's whole life: open when asked, send what is queued (each with
// its pacing), hand on what arrives.
void DeviceLink::loop() {
  for (;;) {
    QString to_open;
    bool to_close = false;
    std::optional<host::Command> next;
    {
      QMutexLocker lock(&mutex_);
      if (quit_) break;
      to_open = std::exchange(open_path_, QString());
      to_close = std::exchange(close_requested_, false);
      if (instrument_ && !queue_.empty()) {
        next = queue_.front();
        queue_.pop_front();
      }
    }
    try {
      if (to_close && instrument_) {
        instrument_.reset();
        Q_EMIT connectedChanged(false, QString());
        Q_EMIT status("disconnected");
      }
      if (!to_open.isEmpty()) {
        instrument_.reset();
        auto instrument = std::make_unique<host::Instrument>(to_open.toStdString());
        instrument->cancel_when([this] {
          QMutexLocker lock(&mutex_);
          return quit_ || close_requested_;
        });
        instrument->on_status([this](const std::string& text) {
          Q_EMIT lost();
          Q_EMIT status(QString::fromStdString(text));
        });
        Q_EMIT status("connecting to " + to_open + " ...");
        instrument->connect();
        instrument_ = std::move(instrument);
        Q_EMIT connectedChanged(true, to_open);
        Q_EMIT status("connected to " + to_open + "; fetching the UI description");
        instrument_->send(host::ui_request_command());
      }
      if (!instrument_) {
        QThread::msleep(20);
        continue;
      }
      if (next) instrument_->send(*next);
      if (batches_in_flight_ >= kMaxBatchesInFlight) {
        QThread::msleep(2);  // the window is behind: leave the bytes in the line
        continue;
      }
      auto batch = instrument_->receive(next ? 0.0 : kPollS);
      if (!batch.empty()) {
        ++batches_in_flight_;
        Q_EMIT messages(batch);
      }
    } catch (const std::exception& e) {
      // Give what came before the failure to the window, then close.
      if (instrument_) {
        auto rest = instrument_->receive(0.0);
        if (!rest.empty()) {
          ++batches_in_flight_;
          Q_EMIT messages(rest);
        }
      }
      instrument_.reset();
      Q_EMIT lost();
      Q_EMIT connectedChanged(false, QString());
      Q_EMIT status(QString::fromUtf8(e.what()));
    }
  }
  instrument_.reset();
}

}  // namespace g0lab::gui
