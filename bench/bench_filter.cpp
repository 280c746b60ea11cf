// One keystroke in the variables pane's filter over a million entries: the
// filter applied and the tree repainted, as the user sees it, against Qt's
// stock way of filtering a list in the same run:
//
//   filter.baseline       QSortFilterProxyModel (fixed string, case-
//                         insensitive) over a list model of the same names,
//                         in a QTreeView of the same size
//   filter.keystroke_1m   VariablesPane: typing "m", "mo" ... "motor", then
//                         deleting back to empty, one keystroke per iteration
//
// worst_ms is the slowest single keystroke of the run.
#include <benchmark/benchmark.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <memory>

#include "generated_source.h"
#include "watch/variables_pane.h"

namespace {

constexpr uint32_t kEntries = 1000000;
const QStringList kKeystrokes = {"m", "mo", "mot", "moto", "motor", "moto", "mot", "mo", "m", ""};

class NameListModel : public QAbstractListModel {
public:
    explicit NameListModel(const GeneratedSource& source) : m_source(source) {}
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_source.TopCount());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        const std::string_view name = m_source.TopName(static_cast<uint32_t>(index.row()));
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }

private:
    const GeneratedSource& m_source;
};

template <class Apply>
void Keystrokes(benchmark::State& state, QWidget& shown, QWidget& repainted, Apply&& apply)
{
    shown.resize(600, 800);
    shown.show();
    QCoreApplication::processEvents();
    size_t k = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        apply(kKeystrokes[static_cast<qsizetype>(k % kKeystrokes.size())]);
        repainted.repaint();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        worst = std::max(worst, took.count());
        ++k;
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["entries"] = kEntries;
}

void BM_ProxyModel(benchmark::State& state)
{
    GeneratedSource source(kEntries);
    NameListModel names(source);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&names);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setModel(&proxy);
    Keystrokes(state, view, *view.viewport(), [&](const QString& text) { proxy.setFilterFixedString(text); });
}

void BM_Pane(benchmark::State& state)
{
    VariablesPane pane;
    pane.Model().SetSource(std::make_unique<GeneratedSource>(kEntries));
    Keystrokes(state, pane, *pane.Tree().viewport(), [&](const QString& text) { pane.FilterBox().setText(text); });
}

}  // namespace

BENCHMARK(BM_ProxyModel)->Name("filter.baseline")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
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
