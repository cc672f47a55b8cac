#pragma once
// Answers for the window's change-password dialog in tests that drive 修改密码.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/CChangePasswordDlg.h"

// Answers the change-password dialogs as they come up, one answer each (current, new): the new
// password goes into both of its edits, then OK. A dialog answered is marked, so that the next
// answer waits for the next dialog.
inline void AnswerChanges(std::vector<std::pair<std::string, std::string>> answers) {
    auto* timer = new QTimer;
    timer->setInterval(2);
    auto left = std::make_shared<std::deque<std::pair<std::string, std::string>>>(answers.begin(),
                                                                                  answers.end());
    QObject::connect(timer, &QTimer::timeout, [timer, left] {
        auto* dialog = dynamic_cast<CChangePasswordDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        const auto [current, password] = left->front();
        left->pop_front();
        if (left->empty()) {
            timer->stop();
            timer->deleteLater();
        }
        const auto set = [dialog](int id, const std::string& text) {
            dialog->findChild<QLineEdit*>(QString::number(id))
                ->setText(QString::fromStdString(text));
        };
        set(CChangePasswordDlg::IDC_CURRENT, current);
        set(CChangePasswordDlg::IDC_NEW, password);
        set(CChangePasswordDlg::IDC_CONFIRM_NEW, password);
        dialog->findChild<QPushButton*>("1")->click();
    });
    timer->start();
}
