#include "reception/RefusalNotice.h"

std::string RefusalNotice::Tail() const { return std::to_string(notShown_) + " weitere nicht gemeldet"; }

std::string RefusalNotice::Refused(std::string_view address, std::uint16_t port, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (shown_ && now - lastLine_ < Interval) {
        ++notShown_;
        return std::string();
    }
    std::string line = "  >>" + routine_ + ".Refused:" + std::string(address) + ":" + std::to_string(port);
    if (notShown_ > 0) line += ", " + Tail();
    shown_ = true;
    lastLine_ = now;
    notShown_ = 0;
    return line;
}

std::string RefusalNotice::LeftOut(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock_);
    if (notShown_ == 0 || now - lastLine_ < Interval) return std::string();
    std::string line = "  >>" + routine_ + ".Refused:" + Tail();
    lastLine_ = now;
    notShown_ = 0;
    return line;
}
