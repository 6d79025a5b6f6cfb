// A driver that keeps the device it opened, so that a test can look into it (its poll
// count, its hang-up count) after the port was opened through CreateFileW.
#pragma once

#include "platform/core/device.h"

#include <memory>
#include <utility>

namespace wltest {

class KeepingDriver : public wl::IDriver {
public:
    explicit KeepingDriver(std::shared_ptr<wl::IDriver> inner) : m_inner(std::move(inner)) {}
    DWORD Open(DWORD access, DWORD share, std::shared_ptr<wl::IDevice>* device) override {
        DWORD code = m_inner->Open(access, share, device);
        if (code == ERROR_SUCCESS) last = *device;
        return code;
    }
    std::wstring Description() const override { return m_inner->Description(); }
    std::wstring LastFailure() const override { return m_inner->LastFailure(); }
    std::shared_ptr<wl::IDevice> last;

private:
    std::shared_ptr<wl::IDriver> m_inner;
};

}  // namespace wltest
