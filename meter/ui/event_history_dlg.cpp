// SPDX-License-Identifier: Apache-2.0
#include "meter/ui/event_history_dlg.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "draw/operator_message.h"
#include "meter/monitoring/event_csv.h"
#include "meter/monitoring/event_text.h"
#include "meter/ui/loudness_plot_widget.h"

using tessaly::meter::events::EventRecord;

// Shows recorded events as a table and keeps the records beside it, from which the CSV text is
// built. Row i of table_ and element i of records_ are the same event, newest at 0, so the
// constructor and Add change both together. At most rowLimit_ events stay, the oldest going first.
// The save button runs SaveAs, then SaveCsv, which writes what Csv returns.
EventHistoryDlg::EventHistoryDlg(std::vector<EventRecord> newestFirst, QWidget* parent,
                                 size_t rowLimit)
    : QDialog(parent), rowLimit_(rowLimit) {
    setWindowTitle(QStringLiteral("Event history"));
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Event"), QStringLiteral("Details")});
    table_->verticalHeader()->hide();
    // Cells are read-only: an edit would change the table's text but not records_, and the CSV
    // comes from records_.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    save_ = new QPushButton(QStringLiteral("Save as CSV"), this);
    connect(save_, &QPushButton::clicked, this, &EventHistoryDlg::SaveAs);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(close);
    plot_ = new LoudnessPlotWidget(this);
    // The table keeps its place on top; the plot takes what the operator gives it.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(plot_);
    split->setChildrenCollapsible(false);
    split->setSizes({400, 240});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(buttons);

    // The list is newest first, so cutting its tail drops the oldest events.
    if (newestFirst.size() > rowLimit_) newestFirst.resize(rowLimit_);
    table_->setRowCount(int(newestFirst.size()));
    for (size_t i = 0; i < newestFirst.size(); ++i) {
        records_.push_back(std::move(newestFirst[i]));
        // Row i is passed as -i-1 because 0 already means insert at the top: i = 2 gives -3, which
        // InsertRow turns back into 2. The record has just been moved out of newestFirst, so it is
        // read from records_.
        InsertRow(-int(i) - 1, records_.back());
    }
    table_->resizeColumnsToContents();
    resize(760, 680);
}

void EventHistoryDlg::InsertRow(int row, const EventRecord& record) {
    // A negative row: fill row -row-1 that already exists (the initial rows).
    if (row >= 0)
        table_->insertRow(row);
    else
        row = -row - 1;
    const QString texts[3] = {
        QString::fromStdString(tessaly::meter::events::FormatUtcMs(record.timeMs)),
        QString::fromUtf8(tessaly::meter::events::EventKindLabel(record.kind).data(),
                          qsizetype(tessaly::meter::events::EventKindLabel(record.kind).size())),
        QString::fromStdString(tessaly::meter::events::EventDetailsText(record))};
    for (int c = 0; c < 3; ++c)
        table_->setItem(row, c, new QTableWidgetItem(texts[c]));
}

void EventHistoryDlg::Add(const EventRecord& record) {
    records_.push_front(record);
    InsertRow(0, records_.front());
    table_->resizeColumnToContents(1);
    // With a limit of 3 and 3 rows, the new event makes 4; the last record and row 3 then go
    // together. A limit of 0 removes the new event again at once.
    while (records_.size() > rowLimit_) {
        records_.pop_back();
        table_->removeRow(table_->rowCount() - 1);
    }
}

std::string EventHistoryDlg::Csv() const {
    const std::vector<EventRecord> rows(records_.begin(), records_.end());
    return tessaly::meter::events::EventsCsv(rows);
}

bool EventHistoryDlg::SaveCsv(const QString& path) {
    // Written whole or not at all: a full disk must not leave half a file behind.
    QSaveFile file(path);
    const std::string text = Csv();
    // The tests stop at the first failure, and a short write counts as one. Only commit() puts the
    // new content at path; when it is not reached, QSaveFile discards what was written and a file
    // already there stays as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        tessaly::meter::TellOperator(
            QStringLiteral("Cannot save %1: %2").arg(path, file.errorString()),
            QStringLiteral("Event history"));
        return false;
    }
    return true;
}

void EventHistoryDlg::SaveAs() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save as CSV"),
                                     QStringLiteral("events.csv"), QStringLiteral("CSV (*.csv)"));
    // An empty path means the operator cancelled. The result can be ignored because SaveCsv has
    // already reported a failure.
    if (!path.isEmpty()) SaveCsv(path);
}

void EventHistoryDlg::ShowLoudness(std::vector<tessaly::meter::loudness::HistoryPoint> points,
                                   const tessaly::meter::loudness::PlotLimits& limits) {
    plot_->SetSeries(std::move(points), limits);
}

int EventHistoryDlg::Rows() const {
    return table_->rowCount();
}

QString EventHistoryDlg::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    // A row or column outside the table has no item and reads as empty text.
    return item ? item->text() : QString();
}
