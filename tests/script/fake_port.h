// A script port for the engine's tests: it records what the script sends and drives,
// answers each sent line as the test says, and plays line events and losses into the
// feed, all on the script's thread or the test's, without a link.
#pragma once

#include "platform/core/comm.h"
#include "script/line_feed.h"
#include "script/script_port.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace scripttest {

class CFakePort final : public wl::script::IScriptPort {
public:
    CFakePort() {
        feed.SetOpen(true);
        feed.SetWaker([this] {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bNews = true;
            m_news.notify_all();
        });
    }

    // What the line gives back for a sent text (with its ending), or nothing.
    std::map<std::string, std::string> answers{{"AT\r", "AT\r\r\nOK\r\n"}, {"AT+CSQ\r", "\r\n+CSQ: 18,99\r\n\r\nOK\r\n"}};
    // Runs after each send, with the bytes, on the script's thread.
    std::function<void(const std::string&)> onSend;
    DWORD status = MS_CTS_ON | MS_DSR_ON;

    std::string Send(const std::string& bytes) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            sent.push_back(bytes);
        }
        if (auto it = answers.find(bytes); it != answers.end()) Receive(it->second);
        if (onSend) onSend(bytes);
        return {};
    }
    std::string Control(ELinkControl line, bool on) override {
        controls.push_back(std::string(kNames[static_cast<int>(line)]) + (on ? " on" : " off"));
        return {};
    }
    std::string ModemStatus(DWORD& out) override {
        out = status;
        return {};
    }
    std::string Setting(const std::wstring& speed, const std::wstring& frame, const std::wstring& flow) override {
        settings.push_back(speed + L"/" + frame + L"/" + flow);
        return {};
    }
    void Wait(std::chrono::steady_clock::time_point until) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_news.wait_until(guard, until, [this] { return m_bNews; });
        m_bNews = false;
    }
    wl::script::CLineFeed& Feed() override { return feed; }

    void Receive(const std::string& bytes) {
        feed.OnLinkReceived(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> guard(m_lock);
        return sent;
    }

    wl::script::CLineFeed feed;
    std::vector<std::string> sent;
    std::vector<std::string> controls;
    std::vector<std::wstring> settings;

private:
    static constexpr const char* kNames[] = {"DTR", "RTS", "BREAK", "IR"};
    std::mutex m_lock;
    std::condition_variable m_news;
    bool m_bNews = false;
};

}  // namespace scripttest
