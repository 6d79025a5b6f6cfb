// CByteRing under any sequence of span and byte operations, against a model queue: every
// byte comes out once and in order, the count follows the queue, and each span offered is
// the whole contiguous run of free or used room from the side's index, inside the buffer.
#include "fuzz_input.h"
#include "link/byte_ring.h"

#include <algorithm>
#include <deque>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int ringSize = in.ConsumeIntegralInRange<int>(1, 300);
    CByteRing ring(ringSize);
    std::deque<std::uint8_t> model;
    std::uint8_t next = 0;
    std::uint32_t overflows = 0;

    while (in.remaining_bytes() > 0) {
        const int count = static_cast<int>(model.size());
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:  // one byte in, as QueueTransmit puts them
                if (ring.IsFull()) break;
                ring.PutByte(next);
                model.push_back(next++);
                break;
            case 1: {  // a span written in place, as the receive pump reads into it
                if (ring.IsFull()) break;
                CByteRing::Span span = ring.FreeSpan();
                FUZZ_CHECK(span.offset >= 0 && span.offset < ringSize);
                FUZZ_CHECK(span.length == std::min(ringSize - count, ringSize - span.offset));
                int n = in.ConsumeIntegralInRange<int>(0, span.length);
                for (int i = 0; i < n; ++i) {
                    ring.Buffer()[span.offset + i] = next;
                    model.push_back(next++);
                }
                ring.CommitWrite(n);
                break;
            }
            case 2:  // one byte out, as the drain takes them
                if (ring.IsEmpty()) break;
                FUZZ_CHECK(ring.GetByte() == model.front());
                model.pop_front();
                break;
            case 3: {  // a span read in place, as the transmit pump writes from it
                if (ring.IsEmpty()) break;
                CByteRing::Span span = ring.UsedSpan();
                FUZZ_CHECK(span.offset >= 0 && span.offset < ringSize);
                FUZZ_CHECK(span.length == std::min(count, ringSize - span.offset));
                int n = in.ConsumeIntegralInRange<int>(0, span.length);
                for (int i = 0; i < n; ++i) {
                    FUZZ_CHECK(ring.Buffer()[span.offset + i] == model.front());
                    model.pop_front();
                }
                ring.CommitRead(n);
                break;
            }
            default:
                ring.CountOverflow();
                ++overflows;
        }
        FUZZ_CHECK(ring.Count() == static_cast<int>(model.size()));
        FUZZ_CHECK(ring.IsEmpty() == model.empty());
        FUZZ_CHECK(ring.IsFull() == (static_cast<int>(model.size()) == ringSize));
        FUZZ_CHECK(ring.Head() >= 0 && ring.Head() <= ringSize);
        FUZZ_CHECK(ring.Tail() >= 0 && ring.Tail() <= ringSize);
        FUZZ_CHECK(ring.Overflows() == overflows);
    }
    // What is left comes out in order.
    while (!model.empty()) {
        FUZZ_CHECK(ring.GetByte() == model.front());
        model.pop_front();
    }
    FUZZ_CHECK(ring.IsEmpty());
    return 0;
}
