/*
 * Writes sampled cycles to a CSV file through a CsvWriter, which calls back here for the text of
 * each cell. Open hands over a recording only once its header is written. From then on OnBatchEnd
 * passes on the end of each batch and reports the first failure, and Close, or else the
 * destructor, ends the file.
 */
#include "watch/watch_recording.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include "debuginfo/typed_cell.h"

QString FileErrorText(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

std::unique_ptr<WatchRecording> WatchRecording::Open(const QString& path, std::vector<RecordedColumn> columns,
                                                     std::shared_ptr<const TypeTable> types, Failed failed,
                                                     QString* error)
{
    std::unique_ptr<WatchRecording> r(new WatchRecording);
    r->m_path = path;
    r->m_file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    if (r->m_file == nullptr) {
        *error = FileErrorText(path, errno);
        return nullptr;
    }
    r->m_columns = std::move(columns);
    r->m_types = std::move(types);
    r->m_failed = std::move(failed);
    std::vector<WatchItem> items;
    for (const RecordedColumn& c : r->m_columns)
        items.push_back(c.item);
    // The callback keeps a raw pointer. It stays good because the object lives on the heap and the
    // writer is destroyed before the columns and types it reads.
    WatchRecording* self = r.get();
    r->m_writer = std::make_unique<CsvWriter>(
        r->m_file, items, [self](size_t index, const WatchItem&, const uint8_t* bytes, size_t count) {
            const RecordedColumn& c = self->m_columns[index];
            if (!c.typed || !self->m_types)
                return RawCellText(bytes, count, CellFormat::Typed);
            return TypedCellText(bytes, count, *self->m_types, c.target, CellFormat::Typed);
        });
    r->m_writer->WatchPath(QFile::encodeName(path).toStdString());
    if (r->m_writer->WriteHeader() != 0) {
        *error = FileErrorText(path, r->m_writer->Error());
        r->Close();
        return nullptr;
    }
    return r;
}

WatchRecording::~WatchRecording()
{
    Close();
}

void WatchRecording::OnBatchEnd()
{
    m_writer->OnBatchEnd();
    const int error = m_writer->Error();
    // exchange sets the flag as it tests it, so later batches stay silent.
    if (error != 0 && !m_told.exchange(true) && m_failed)
        m_failed(error);
}

int WatchRecording::Close()
{
    // Null after the first Close, so the destructor's call does not close the file twice.
    if (m_file == nullptr)
        return m_writer ? m_writer->Error() : 0;
    if (m_writer)
        m_writer->OnBatchEnd();  // the last flush, and the folder's check
    int error = m_writer ? m_writer->Error() : 0;
    // fclose writes out what is still buffered, so it can be the first call to fail. errno is
    // cleared so that a stale value is not taken for its reason; EIO stands in when it gives none.
    errno = 0;
    if (std::fclose(m_file) != 0 && error == 0)
        error = errno ? errno : EIO;
    m_file = nullptr;
    return error;
}
