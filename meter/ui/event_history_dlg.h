// SPDX-License-Identifier: Apache-2.0
// "Event history": the meter's events in a table (time, event, details), newest first.
// It follows new events while open and saves what it shows as a CSV file.
#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <vector>

#include "meter/monitoring/event_record.h"

class QTableWidget;
class QPushButton;

class EventHistoryDlg : public QDialog {
    Q_OBJECT
public:
    // `newestFirst`: the history so far; `rowLimit`: the most rows kept (the history's size).
    EventHistoryDlg(std::vector<tessaly::meter::events::EventRecord> newestFirst,
                    QWidget* parent = nullptr, size_t rowLimit = 10000);

    // A new event: it goes on top.
    void Add(const tessaly::meter::events::EventRecord& record);
    // The CSV text of the rows shown, newest first.
    std::string Csv() const;
    // Writes Csv() to path; false with a message to the operator when it cannot.
    bool SaveCsv(const QString& path);

    int Rows() const;
    QString Cell(int row, int column) const;

private:
    void InsertRow(int row, const tessaly::meter::events::EventRecord& record);
    void SaveAs();

    QTableWidget* table_;
    QPushButton* save_;
    std::deque<tessaly::meter::events::EventRecord> records_; // newest first
    size_t rowLimit_;
};
