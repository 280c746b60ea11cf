// One keystroke in the variables pane's filter over a million entries: the
// filter applied and the tree repainted, as the user sees it, against Qt's
// stock way of filtering a list in the same run:
//
//   filter.baseline       the plain way: a flat list model that rebuilds its
//                         rows with QString::contains (case-insensitive) over
//                         every name per keystroke, in a QTreeView of the
//                         same size. (QSortFilterProxyModel was tried first:
//                         its first keystroke over a million rows did not
//                         finish within minutes, with or without a view.)
//   filter.keystroke_1m   VariablesPane: typing "m", "mo" ... "motor", then
//                         deleting back to empty, one keystroke per iteration
//
// worst_ms is the slowest single keystroke of the run.
#include <benchmark/benchmark.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <memory>

#include "generated_source.h"
#include "watch/variables_pane.h"

namespace {

constexpr uint32_t kEntries = 1000000;
const QStringList kKeystrokes = {"m", "mo", "mot", "moto", "motor", "moto", "mot", "mo", "m", ""};

class NaiveFilterModel : public QAbstractListModel {
public:
    explicit NaiveFilterModel(const GeneratedSource& source) : m_source(source) { SetFilter(QString()); }
    void SetFilter(const QString& text)
    {
        beginResetModel();
        m_rows.clear();
        for (uint32_t i = 0; i < m_source.TopCount(); ++i) {
            if (text.isEmpty() || Name(i).contains(text, Qt::CaseInsensitive))
                m_rows.push_back(i);
        }
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(Name(m_rows[static_cast<size_t>(index.row())])) : QVariant();
    }

private:
    QString Name(uint32_t i) const
    {
        const std::string_view name = m_source.TopName(i);
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    const GeneratedSource& m_source;
    std::vector<uint32_t> m_rows;
};

template <class Apply>
void Keystrokes(benchmark::State& state, QWidget* shown, QWidget* repainted, Apply&& apply)
{
    if (shown) {
        shown->resize(600, 800);
        shown->show();
    }
    QCoreApplication::processEvents();
    size_t k = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        apply(kKeystrokes[static_cast<qsizetype>(k % kKeystrokes.size())]);
        if (repainted)
            repainted->repaint();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
        ++k;
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["entries"] = kEntries;
}

void BM_Naive(benchmark::State& state)
{
    GeneratedSource source(kEntries);
    NaiveFilterModel model(source);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&model);
    Keystrokes(state, &view, view.viewport(), [&](const QString& text) { model.SetFilter(text); });
}

void BM_Pane(benchmark::State& state)
{
    VariablesPane pane;
    pane.Model().SetSource(std::make_unique<GeneratedSource>(kEntries));
    Keystrokes(state, &pane, pane.Tree().viewport(), [&](const QString& text) { pane.FilterBox().setText(text); });
}

}  // namespace

BENCHMARK(BM_Naive)->Name("filter.baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Pane)->Name("filter.keystroke_1m")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
