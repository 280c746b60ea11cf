// The variables pane on a generated million-entry index: the filter's rows
// against a brute-force search in tavrin-cli vars' order, the options, the
// column headings' sorts, lazy opening of structs and
// arrays, and adding a member and an array element by double-click, Enter
// and drag data.
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

#include "elf/symbol_rows.h"
#include "generated_source.h"
#include "watch/name_index.h"
#include "watch/variables_pane.h"

// One VariablesPane over a GeneratedSource is built in initTestCase and shared by all the tests,
// which drive it through its filter box, check boxes, headings and tree. What its model then shows
// is compared with BruteForce, which works out the same rows from GeneratedSource's static
// functions. Because the pane is shared, each test has to put back the filter, options and sort it
// changed. Additions are seen through the AddRequested signal and the model's drag data.
class VariablesPaneTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filterMatchesBruteForce_data();
    void filterMatchesBruteForce();
    void optionsNarrowTheFilter();
    void structsAndArraysOpenLazily();
    void doubleClickEnterAndDragAddMembersAndElements();
    void headingsSortTheRows();
    void enterInTheFilterGoesToTheFirstMatchAndAddsIt();

private:
    // VarsRank and BruteForce use the same count as a literal, so the three must change together.
    static constexpr uint32_t kEntries = 1000000;
    VariablesPane* m_pane = nullptr;
};

namespace {

// Each entry's place in tavrin-cli vars' order (by name, then by address),
// worked out once with a plain comparison sort.
const std::vector<uint32_t>& VarsRank()
{
    // A local static, so the million names are sorted on the first call only and later calls reuse
    // the result.
    static const std::vector<uint32_t> rank = [] {
        std::vector<std::string> names(1000000);
        std::vector<uint32_t> order(names.size());
        for (uint32_t i = 0; i < names.size(); ++i) {
            names[i] = GeneratedSource::NameOf(i);
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            // Equal names fall back to the address, which gives every entry a definite place.
            const int c = CompareSymbolNames(names[a].c_str(), names[b].c_str());
            return c != 0 ? c < 0 : GeneratedSource::Address(a) < GeneratedSource::Address(b);
        });
        // Turns the list of entries by place into the place of each entry: an order of {2, 0, 1}
        // becomes places {1, 2, 0}. BruteForce can then sort its matches by comparing numbers, not
        // names.
        std::vector<uint32_t> places(order.size());
        for (uint32_t place = 0; place < order.size(); ++place)
            places[order[place]] = place;
        return places;
    }();
    return rank;
}

// Tests every entry in turn: first the two options, then whether the folded text occurs in the
// name or, for a struct, in the path of a member or element. The matches are then put in name
// order by VarsRank.
std::vector<uint32_t> BruteForce(const QString& query, bool variablesOnly, bool ramOnly)
{
    std::vector<uint32_t> out;
    // An element's index matches any index.
    std::string needle = FoldName(query.toStdString());
    // Empties each pair of brackets that holds only digits, so "samples[2]" becomes "samples[]"
    // and matches the one path that stands for all elements. An unclosed "samples[2" keeps its
    // digit, which that path does not contain.
    for (size_t open = needle.find('['); open != std::string::npos; open = needle.find('[', open + 1)) {
        const size_t close = needle.find(']', open);
        if (close != std::string::npos && close > open + 1 &&
            needle.find_first_not_of("0123456789", open + 1) == close)
            needle.erase(open + 1, close - open - 1);
    }
    for (uint32_t i = 0; i < 1000000; ++i) {
        if (variablesOnly && !GeneratedSource::IsVariable(i))
            continue;
        if (ramOnly && !GeneratedSource::InRam(i))
            continue;
        // A struct matches by its members' and elements' paths too.
        const std::string name = FoldName(GeneratedSource::NameOf(i));
        // The member names are already in lower case, so only the entry's own name needs folding.
        std::vector<std::string> paths = {name};
        if (GeneratedSource::IsStruct(i))
            paths.insert(paths.end(), {name + ".speed", name + ".state", name + ".samples", name + ".samples[]"});
        if (std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return p.find(needle) != std::string::npos; }))
            out.push_back(i);
    }
    const std::vector<uint32_t>& rank = VarsRank();
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; });
    return out;
}

// The names the model's top-level rows show, as source indices.
std::vector<uint32_t> Shown(VariablesModel& model)
{
    std::vector<uint32_t> out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const VariableNode* node = model.NodeAt(model.index(row, 0));
        // The source index sits above the low 8 bits of a top-level node's handle.
        out.push_back(static_cast<uint32_t>(node->handle >> 8));
    }
    return out;
}

// Looks only at the direct children of parent, by the text of column 0. An invalid parent means
// the top level, and an invalid result means there is no such label, so callers check it with
// isValid.
QModelIndex FindChild(const QAbstractItemModel& model, const QModelIndex& parent, const QString& label)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        if (child.data().toString() == label)
            return child;
    }
    return QModelIndex();
}

}  // namespace

void VariablesPaneTest::initTestCase()
{
    m_pane = new VariablesPane;
    m_pane->resize(600, 500);
    // The model takes ownership of the source, so the tests ask GeneratedSource's static functions
    // and not this object.
    m_pane->Model().SetSource(std::make_unique<GeneratedSource>(kEntries));
    m_pane->show();
    // The mouse tests need rows with real positions on the screen, so the window must be up before
    // they run.
    QVERIFY(QTest::qWaitForWindowExposed(m_pane));
    QCOMPARE(m_pane->Model().rowCount(), static_cast<int>(kEntries));
}

void VariablesPaneTest::filterMatchesBruteForce_data()
{
    QTest::addColumn<QStringList>("keystrokes");  // typed in turn, each checked
    QTest::newRow("narrowing by letters") << QStringList{"p", "pu", "pum", "pump_s", "PUMP_STATE_12"};
    QTest::newRow("case folded") << QStringList{"MOTOR", "motor_99999"};
    // Each text here is shorter than the one before, so rows that the previous filter hid must
    // come back.
    QTest::newRow("widening on backspace") << QStringList{"unit996_rxbuf_9", "unit996_rxbuf_", "unit996"};
    QTest::newRow("no match, then a match") << QStringList{"zzz", "tick_4"};
    QTest::newRow("cleared") << QStringList{"adc", ""};
    // Members and elements: by their own name, by path, an index as any.
    QTest::newRow("a member's name") << QStringList{"spe", "speed", ".speed"};
    QTest::newRow("a member's path") << QStringList{"unit12_motor_12.sta", "unit12_Motor_12.state"};
    QTest::newRow("an element's path") << QStringList{"samples[", "samples[2", "samples[2]", "_12.samples[3]"};
}

void VariablesPaneTest::filterMatchesBruteForce()
{
    QFETCH(QStringList, keystrokes);
    for (const QString& text : keystrokes) {
        m_pane->FilterBox().setText(text);
        QCOMPARE(m_pane->Model().Filter(), text);
        // Nothing runs the event loop between setting the text and this check, so the new rows
        // must be there as soon as setText returns.
        QCOMPARE(Shown(m_pane->Model()), BruteForce(text, false, false));
    }
    m_pane->FilterBox().clear();
}

void VariablesPaneTest::optionsNarrowTheFilter()
{
    m_pane->FilterBox().setText(QStringLiteral("_temp_1"));
    m_pane->VariablesOnly().setChecked(true);
    QCOMPARE(Shown(m_pane->Model()), BruteForce(QStringLiteral("_temp_1"), true, false));
    m_pane->RamOnly().setChecked(true);
    QCOMPARE(Shown(m_pane->Model()), BruteForce(QStringLiteral("_temp_1"), true, true));
    // With this box off and the other still on, the RAM option is checked alone; all three
    // combinations with an option on are thus covered.
    m_pane->VariablesOnly().setChecked(false);
    QCOMPARE(Shown(m_pane->Model()), BruteForce(QStringLiteral("_temp_1"), false, true));
    m_pane->RamOnly().setChecked(false);
    m_pane->FilterBox().clear();
}

void VariablesPaneTest::structsAndArraysOpenLazily()
{
    VariablesModel& model = m_pane->Model();
    // Entry 40 is a struct in RAM; 41 is a plain variable.
    m_pane->FilterBox().setText(QStringLiteral("_4"));
    const QModelIndex structRow = FindChild(model, QModelIndex(), QString::fromStdString(GeneratedSource::NameOf(40)));
    const QModelIndex plainRow = FindChild(model, QModelIndex(), QString::fromStdString(GeneratedSource::NameOf(41)));
    QVERIFY(structRow.isValid());
    QVERIFY(model.hasChildren(structRow));
    // The three members are speed, state and samples.
    QCOMPARE(model.rowCount(structRow), 3);
    QVERIFY(plainRow.isValid());
    // A plain variable must report no children, or the tree would offer to open an empty row.
    QVERIFY(!model.hasChildren(plainRow));
    QCOMPARE(model.rowCount(plainRow), 0);
    const QModelIndex samples = FindChild(model, structRow, QStringLiteral(".samples"));
    QVERIFY(samples.isValid());
    // parent() must lead back to the very index the child was found under, since Qt's views rely
    // on the two agreeing.
    QCOMPARE(model.parent(samples), structRow);
    QCOMPARE(model.rowCount(samples), 4);
    const QModelIndex element = FindChild(model, samples, QStringLiteral("[2]"));
    QCOMPARE(model.parent(element), samples);
    const VariableNode* node = model.NodeAt(element);
    QCOMPARE(node->path, GeneratedSource::NameOf(40) + ".samples[2]");
    // Entry 40 starts 40 * 16 = 640 bytes into RAM, samples lies 4 bytes into the struct, and
    // element 2 of 2-byte values lies 4 further: 0x20000000 + 648 = 0x20000288, the text expected
    // below.
    QCOMPARE(node->address, 0x20000000u + 40 * 16 + 4 + 4);
    QCOMPARE(model.index(element.row(), VariablesModel::TypeColumn, samples).data().toString(), QStringLiteral("int16_t"));
    QCOMPARE(model.index(element.row(), VariablesModel::AddressColumn, samples).data().toString(), QStringLiteral("0x20000288"));
    QCOMPARE(model.index(element.row(), VariablesModel::SizeColumn, samples).data().toString(), QStringLiteral("2"));
    m_pane->FilterBox().clear();
}

void VariablesPaneTest::doubleClickEnterAndDragAddMembersAndElements()
{
    VariablesModel& model = m_pane->Model();
    QTreeView& tree = m_pane->Tree();
    m_pane->FilterBox().setText(QString::fromStdString(GeneratedSource::NameOf(26)));  // a struct
    // The filter may also let through longer names that contain this one, so the row is found by
    // its exact label.
    const QModelIndex top = FindChild(model, QModelIndex(), QString::fromStdString(GeneratedSource::NameOf(26)));
    QVERIFY(top.isValid());
    // A row inside a closed parent has no visual rectangle, so the struct must be open before the
    // click on its member.
    tree.expand(top);
    const QModelIndex speed = FindChild(model, top, QStringLiteral(".speed"));
    const QModelIndex samples = FindChild(model, top, QStringLiteral(".samples"));
    tree.expand(samples);
    const QModelIndex element = FindChild(model, samples, QStringLiteral("[3]"));
    QVERIFY(element.isValid());
    QSignalSpy added(m_pane, &VariablesPane::AddRequested);
    const std::string base = GeneratedSource::NameOf(26);

    tree.setCurrentIndex(speed);
    const QRect speedRect = tree.visualRect(speed);
    QVERIFY(speedRect.isValid());
    // A view takes a double-click only on the row its press went to.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, speedRect.center());
    QTest::mouseDClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, speedRect.center());
    QCOMPARE(added.count(), 1);
    // takeFirst empties the spy, so the next step can again expect a count of 1.
    QCOMPARE(added.takeFirst().at(0).toStringList(), QStringList{QString::fromStdString(base + ".speed")});

    tree.setCurrentIndex(element);
    QTest::keyClick(&tree, Qt::Key_Return);
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.takeFirst().at(0).toStringList(), QStringList{QString::fromStdString(base + ".samples[3]")});

    // The element is passed twice, by its column 1 cell and its column 0 cell, as when a whole row
    // is selected. Its path must appear only once, and mimeData's result belongs to the caller.
    std::unique_ptr<QMimeData> mime(model.mimeData({speed, model.index(element.row(), 1, samples), element}));
    QCOMPARE(QString::fromUtf8(mime->data(VariablesModel::kPathsMimeType)),
             QString::fromStdString(base + ".speed\n" + base + ".samples[3]"));
    m_pane->FilterBox().clear();
}

// A click on a heading sorts the top-level rows by that column, a second
// click the other way; ties stay in name order. The filter keeps the sort.
void VariablesPaneTest::headingsSortTheRows()
{
    VariablesModel& model = m_pane->Model();
    QHeaderView* header = m_pane->Tree().header();
    // Aims 4 pixels inside the left edge of the section, at half the height. The position is in
    // viewport coordinates, as the viewport is the widget that receives the click.
    auto click = [header](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    };
    const QString filter = QStringLiteral("unit99");
    m_pane->FilterBox().setText(filter);
    const std::vector<uint32_t> byName = BruteForce(filter, false, false);
    QCOMPARE(Shown(model), byName);

    std::vector<uint32_t> expected = byName;
    // A stable sort that starts from name order leaves entries with equal keys in name order,
    // which is what the model is held to.
    std::stable_sort(expected.begin(), expected.end(), [](uint32_t a, uint32_t b) {
        return GeneratedSource::Address(a) < GeneratedSource::Address(b);
    });
    click(VariablesModel::AddressColumn);
    QCOMPARE(header->sortIndicatorSection(), int(VariablesModel::AddressColumn));
    QCOMPARE(Shown(model), expected);
    click(VariablesModel::AddressColumn);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    std::reverse(expected.begin(), expected.end());  // addresses are all different
    QCOMPARE(Shown(model), expected);

    // Structs (12 bytes) before plain variables (4 bytes) when descending.
    click(VariablesModel::SizeColumn);
    // The first click on a new column may sort either way, so the indicator decides whether a
    // second one is needed.
    if (header->sortIndicatorOrder() != Qt::DescendingOrder)
        click(VariablesModel::SizeColumn);
    expected = byName;
    // Comparing with > puts structs first and keeps name order within each group. Reversing an
    // ascending sort would turn the names round as well.
    std::stable_sort(expected.begin(), expected.end(),
                     [](uint32_t a, uint32_t b) { return GeneratedSource::IsStruct(a) > GeneratedSource::IsStruct(b); });
    QCOMPARE(Shown(model), expected);

    // Besides checking the way back, this leaves the shared pane in name order for the test that
    // follows, which depends on which match comes first.
    click(VariablesModel::NameColumn);
    if (header->sortIndicatorOrder() != Qt::AscendingOrder)
        click(VariablesModel::NameColumn);
    QCOMPARE(Shown(model), byName);
    m_pane->FilterBox().clear();
}

// Enter in the filter moves to the first match, opened down to the member
// or element the text names; Enter there adds it.
void VariablesPaneTest::enterInTheFilterGoesToTheFirstMatchAndAddsIt()
{
    QSignalSpy added(m_pane, &VariablesPane::AddRequested);
    // The cases name an element, a member in another letter case, and part of a plain entry's
    // name. The path must come back in the source's own spelling each time.
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {"unit12_Motor_12.samples[2]", "unit12_Motor_12.samples[2]"},
        {"unit12_motor_12.STATE", "unit12_Motor_12.state"},
        {"rxbuf_906272", "unit996_rxBuf_906272"},
    };
    for (const auto& c : cases) {
        m_pane->FilterBox().setFocus();
        m_pane->FilterBox().setText(QString::fromLatin1(c.text));
        QTest::keyClick(&m_pane->FilterBox(), Qt::Key_Return);
        // Enter in the filter box must have moved the tree's current index. That index may lie two
        // levels down, which means the rows above it had to be opened.
        const VariableNode* node = m_pane->Model().NodeAt(m_pane->Tree().currentIndex());
        QVERIFY2(node != nullptr, c.text);
        QCOMPARE(QString::fromStdString(node->path), QString::fromLatin1(c.path));
        QTest::keyClick(&m_pane->Tree(), Qt::Key_Return);
        // Exactly one signal: the Enter in the filter box only moves, and the one in the tree
        // adds.
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.takeFirst().at(0).toStringList(), QStringList{QString::fromLatin1(c.path)});
    }
    // These are the names that screen readers announce for the two widgets.
    QCOMPARE(m_pane->FilterBox().accessibleName(), QStringLiteral("Variables filter"));
    QCOMPARE(m_pane->Tree().accessibleName(), QStringLiteral("Variables"));
    m_pane->FilterBox().clear();
}

// Unlike a guiless main, this one creates a QApplication, which widgets cannot do without.
QTEST_MAIN(VariablesPaneTest)
#include "variables_pane_test.moc"
