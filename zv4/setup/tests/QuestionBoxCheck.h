#pragma once
// A question box as its user meets it: shown, within the screen, its two buttons on it,
// "No" the default, each outside line whole in its view (all rows in sight, no scroll
// bar); then Key answers it, and the answer must be No.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

// The texts of the box's outside lines, in their order.
inline QStringList CheckQuestionBoxAnswersNo(QDialog* Box, int Key) {
  QStringList texts;
  Box->show();
  if (!QTest::qWaitForWindowExposed(Box)) {
    ADD_FAILURE() << "the box was not shown";
    return texts;
  }
  const QRect screen = Box->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(Box->frameGeometry())) << Box->frameGeometry().height() << " of " << screen.height();
  const QList<QPushButton*> buttons = Box->findChildren<QPushButton*>();
  EXPECT_EQ(buttons.size(), 2);
  for (QPushButton* b : buttons) {
    EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << b->text().toStdString();
    EXPECT_EQ(b->isDefault(), b->text().remove('&') == "No") << b->text().toStdString();
  }
  for (QPlainTextEdit* v : Box->findChildren<QPlainTextEdit*>()) {
    EXPECT_EQ(v->verticalScrollBar()->maximum(), 0) << v->toPlainText().toStdString();
    EXPECT_FALSE(v->verticalScrollBar()->isVisible()) << v->toPlainText().toStdString();
    texts << v->toPlainText();
  }
  QTest::keyClick(Box, Qt::Key(Key));
  EXPECT_FALSE(Box->isVisible());
  EXPECT_EQ(Box->result(), int(QDialog::Rejected));
  return texts;
}
