// A save or copy of the capture on a worker thread; the principles are in capture_output.h.
#include "viewer/capture_output.h"

namespace wl::viewer {

namespace {

// The bytes formatted before each piece is handed on: large enough that the writes cost
// little, small enough that the progress moves.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

}  // namespace

SCaptureOutput StartOutput(EOutput kind, const CCaptureRows& rows, std::int64_t startWallUs, ERowFormat format,
                           std::uint64_t begin, std::uint64_t end, std::string path) {
    SCaptureOutput output{kind, format, std::move(path), end > begin ? end - begin : 0, nullptr, nullptr};
    wl::CBackgroundOutput::Producer produce = [rows, startWallUs, format, begin, end](wl::COutputSink& sink) {
        CRowWriter writer(rows, startWallUs, format);
        std::string piece;
        for (std::uint64_t row = begin; row < end && !sink.Stopped(); ++row) {
            writer.Append(row, piece);
            if (piece.size() < kPieceBytes && row + 1 != end) continue;
            if (!sink.Put(piece)) return;
            piece.clear();
            sink.SetProgress(static_cast<double>(row + 1 - begin) / static_cast<double>(end - begin));
        }
    };
    if (kind == EOutput::Save) {
        output.m_pWork = wl::CBackgroundOutput::ToFile(output.m_strPath, std::move(produce));
        return output;
    }
    output.m_pText = std::make_shared<QString>();
    output.m_pWork = wl::CBackgroundOutput::ToConsumer(std::move(produce), [text = output.m_pText](std::string_view piece) {
        text->append(QLatin1String(piece.data(), static_cast<qsizetype>(piece.size())));
        return true;
    });
    return output;
}

}  // namespace wl::viewer
