#pragma once

#include "core/sheets/excel_io.h"
#include "core/sheets/import_preview.h"

#include <QDialog>

#include <array>
#include <vector>

class QComboBox;
class QLabel;
class QStandardItemModel;
class QTableWidget;

// Where the rows of an import come from: the file, its worksheets, and the table of the
// sheet chosen under its heading row with the sheet row of each of its rows.
struct ImportSource
{
    QString path;
    std::vector<SheetInfo> sheets;
    int sheet = 0;
    RawTable raw;
    std::vector<int> rows;
    SheetTop top;   // the sheet's first rows, among which the heading row may move
    int header = 0; // the heading row: an index into top.rows

    // The sheet row of the headings.
    int header_row() const { return top.sheet_rows.empty() ? 1 : top.sheet_rows[header]; }
};

// Reads the given sheet of a file into a source, its heading row found (find_header_row).
// Throws VelmoraError.
ImportSource read_source(const QString &path, int sheet = 0);

// Confirms or corrects the guessed column of each field, the sheet of a workbook of several
// and the import mode, and shows before anything is taken what the import will make of the
// file: its first rows as they will be imported and a count of every value the rules change.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportDialog(ImportSource source, QWidget *parent = nullptr);
    // A dialog over headings alone, without a file.
    explicit ImportDialog(const std::vector<Cell> &columns, QWidget *parent = nullptr);

    ColumnMapping mapping() const;
    bool append() const;
    // Preselects the mode (the one last chosen in this run).
    void set_append(bool append);
    // The sheet chosen and its table.
    const ImportSource &source() const { return m_source; }
    void _validate();

    QComboBox *field_combo(int key) const { return m_fields[key]; }
    QComboBox *mode_combo() const { return m_mode; }
    QComboBox *sheet_combo() const { return m_sheet; }
    QComboBox *header_combo() const { return m_header; }
    QTableWidget *preview() const { return m_preview; }
    QLabel *notes() const { return m_notes; }

    // Rows the preview shows at most.
    static constexpr int PREVIEW_ROWS = 5;

private:
    void _fill_columns();
    void _choose_sheet(int sheet);
    void _fill_header_rows();
    void _choose_header(int header);
    void _update_preview();

    ImportSource m_source;
    std::array<QComboBox *, 6> m_fields{};
    QComboBox *m_mode = nullptr;
    QComboBox *m_sheet = nullptr;
    QComboBox *m_header = nullptr;
    QStandardItemModel *m_items = nullptr;
    QTableWidget *m_preview = nullptr;
    QLabel *m_notes = nullptr;
};
