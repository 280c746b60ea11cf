// Loads ELF files into the symbol list off the user-interface thread, so the
// window stays live while a big file is read and sorted.
//
// Files are loaded one at a time, in the order they were asked for. Each load
// starts from a copy of the list's rows and adds the file's rows to it, as a
// load into the list itself would; the list takes the finished rows in one
// step, so it never shows part of a file. A progress bar in the status bar
// follows the load. Closing the window cancels the load under way and every
// queued one; nothing reaches the list after that.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

class QStatusBar;
class QWidget;
class SymbolListModel;

class SymbolLoader : public QObject {
    Q_OBJECT
public:
    // statusBar: where the progress bar goes (may be null); window: the
    // top-level window whose closing cancels the loads (may be null).
    SymbolLoader(SymbolListModel* model, QStatusBar* statusBar, QWidget* window, QObject* parent = nullptr);
    // Cancels and waits for the worker, which stops within one pass over the
    // rest of the file's symbol table.
    ~SymbolLoader() override;

    // Loads path after the loads already asked for.
    void Queue(const QString& path);
    // Drops the queued files and stops the load under way; its rows are
    // discarded.
    void Cancel();

    // A load is under way or queued.
    bool Busy() const { return m_job != nullptr || !m_queue.isEmpty(); }
    QProgressBar* ProgressBar() const { return m_bar; }
    // Sets the bar from the rows the load under way has read so far; a timer
    // calls it while a load runs.
    void ShowProgress();

signals:
    // A file's load has ended and, when it read the file, the list holds its
    // rows. result is LoadElfSymbols' (0, or -1 when the file gave no rows).
    void FileLoaded(const QString& path, int result);
    // The last queued load has ended (not after Cancel).
    void AllLoaded();
    // A file that loaded has its lowest loadable segment here (the first
    // size bytes of it, at most 16).
    void LoadRangeFound(quint32 address, quint32 size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;
    void StartNext();
    void Finish();

    SymbolListModel* m_model;
    QPointer<QProgressBar> m_bar;  // the status bar owns it
    QStringList m_queue;
    std::unique_ptr<Job> m_job;
    uint64_t m_jobsStarted = 0;
    QTimer m_progressTimer;
};

// The number of entries in the first symbol table of an ELF32 file, read from
// its headers alone; 0 when the file gives none.
uint32_t SymbolTableEntries(const QString& path);
