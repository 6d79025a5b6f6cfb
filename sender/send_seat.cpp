// Documented in send_seat.h.
#include "sender/send_seat.h"

#include "capture/journal.h"
#include "diag/diag.h"
#include "link/serial_link.h"
#include "platform/core/text.h"
#include "sender/send_bar.h"

#include <QTimer>

#include <cstdio>

namespace wl::sender {

namespace {

// How often the journal is looked at for the port's open while a start-up send waits.
constexpr int kLookMs = 20;

}  // namespace

CSendSeat::~CSendSeat() { delete m_pTimer; }

void CSendSeat::SetLink(CSerialLink* link) {
    if (link == nullptr && m_pBar != nullptr) m_pBar->CancelFileSend();
    m_pLink = link;
    if (link == nullptr) {
        StopLooking();
        return;
    }
    // The framework runs by now, so the look can be timed.
    if (m_pJournal != nullptr && m_pTimer == nullptr) {
        m_pTimer = new QTimer();
        m_pTimer->setInterval(kLookMs);
        QObject::connect(m_pTimer, &QTimer::timeout, [this] { LookForOpen(); });
        m_pTimer->start();
    }
}

void CSendSeat::SendAtStart(std::string path, const wl::capture::CJournal& journal, std::function<void()> openWindow) {
    m_strStartPath = std::move(path);
    m_pJournal = &journal;
    m_nNextRecord = journal.RecordCount();
    m_fnOpenWindow = std::move(openWindow);
}

void CSendSeat::StopLooking() {
    // Called from the timer's own timeout too: it goes once that has returned. The
    // request is done with either way.
    if (m_pTimer != nullptr) {
        m_pTimer->stop();
        m_pTimer->deleteLater();
    }
    m_pTimer = nullptr;
    m_pJournal = nullptr;
}

void CSendSeat::LookForOpen() {
    wl::capture::CJournalSnapshot snapshot = m_pJournal->Snapshot();
    wl::capture::SRecord record;
    bool opened = false;
    bool failed = false;
    for (std::uint64_t i = std::max(m_nNextRecord, snapshot.Begin()); i < snapshot.End(); ++i) {
        if (!snapshot.Read(i, record)) continue;
        opened = opened || record.m_eKind == wl::capture::ERecordKind::Open;
        failed = failed || record.m_eKind == wl::capture::ERecordKind::OpenFailure;
    }
    m_nNextRecord = snapshot.End();
    if (opened && m_pLink != nullptr && m_pLink->IsOpen()) {
        // Handed on once: from here on the bar's own timer runs the send.
        StopLooking();
        m_fnOpenWindow();
        if (m_pBar != nullptr) m_pBar->StartFile(QString::fromStdString(m_strStartPath));
        return;
    }
    if (!failed) return;
    m_strStartFailure = L"--send " + wl::FromUtf8Lenient(m_strStartPath) + L": the port did not open, nothing sent";
    (void)std::fprintf(stderr, "wrenline: %s\n", wl::ToUtf8(m_strStartFailure).c_str());
    DbgPrintf("%ls\n", m_strStartFailure.c_str());
    StopLooking();
}

}  // namespace wl::sender
