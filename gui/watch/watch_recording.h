// The Watch window's recording: a CSV sink attached to the running watch.
// Its cells are tavrin-cli watch --format typed's, from the same code, for
// the rows it started with; a row removed since leaves its column empty.
//
// A write that fails (a full disk, a folder removed) stops the recording at
// once: nothing more is written, and the failure is told once, from the
// sampler's thread, with the system's errno.
#pragma once

#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "debuginfo/debug_info.h"
#include "link/csv_writer.h"
#include "link/sampler.h"

// What the recording needs of one column to write its cells.
struct RecordedColumn {
    WatchItem item;         // name, address, size and the sampler's id
    bool typed = false;     // the debug information knows its type
    VariablePath target;    // with typed: the type and bit range
};

class WatchRecording final : public SampleSink {
public:
    using Failed = std::function<void(int error)>;

    // Creates the file and writes the header. types: the debug
    // information's types (a copy the recording keeps, so a reloaded ELF
    // cannot pull them away under the sampler's thread); null when no
    // column is typed. Returns null with *error on failure.
    static std::unique_ptr<WatchRecording> Open(const QString& path, std::vector<RecordedColumn> columns,
                                                std::shared_ptr<const TypeTable> types, Failed failed,
                                                QString* error);
    ~WatchRecording() override;

    void OnCycle(const SampleCycle& cycle) override { m_writer->OnCycle(cycle); }
    void OnBatchEnd() override;

    // Flushes and closes the file. Returns 0, or the errno of the first
    // failure (a write before, or the close).
    int Close();
    int Error() const { return m_writer->Error(); }
    const QString& Path() const { return m_path; }
    uint64_t Rows() const { return m_writer->Rows(); }

private:
    WatchRecording() = default;

    QString m_path;
    std::FILE* m_file = nullptr;
    std::vector<RecordedColumn> m_columns;
    std::shared_ptr<const TypeTable> m_types;
    std::unique_ptr<CsvWriter> m_writer;
    Failed m_failed;
    std::atomic<bool> m_told{false};
};

// "PATH: REASON" for an errno.
QString FileErrorText(const QString& path, int error);
