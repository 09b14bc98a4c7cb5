// SPDX-License-Identifier: Apache-2.0
// "Event history": the meter's events in a table (time, event, details), newest first.
// It follows new events while open and saves what it shows as a CSV file. Below the table,
// the loudness of the last hour as a plot.
#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <vector>

#include "meter/loudness/loudness_history.h"
#include "meter/loudness/loudness_plot.h"
#include "meter/monitoring/event_record.h"

class QTableWidget;
class QPushButton;
class LoudnessPlotWidget;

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

    // The last hour of loudness, oldest first (LoudnessHistory::Points).
    void ShowLoudness(std::vector<tessaly::meter::loudness::HistoryPoint> points,
                      const tessaly::meter::loudness::PlotLimits& limits);
    LoudnessPlotWidget* LoudnessPlot() const { return plot_; }

    int Rows() const;
    QString Cell(int row, int column) const;

private:
    void InsertRow(int row, const tessaly::meter::events::EventRecord& record);
    void SaveAs();

    QTableWidget* table_;
    QPushButton* save_;
    LoudnessPlotWidget* plot_;
    std::deque<tessaly::meter::events::EventRecord> records_; // newest first
    size_t rowLimit_;
};
