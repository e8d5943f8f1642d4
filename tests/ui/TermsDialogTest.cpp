#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "tests/ui/UiTestSupport.h"
#include "ui/licentieform.h"

namespace velkor::ui {
namespace {

class TermsDialog : public ::testing::Test {
protected:
    void SetUp() override { dialog = vcl::NewForm<TForm1>(nullptr); }
    void TearDown() override { delete dialog; }
    TForm1* dialog = nullptr;
};

TEST_F(TermsDialog, EnglishFromTheStartAndHiddenUntilShown) {
    EXPECT_FALSE(dialog->Visible);
    EXPECT_EQ(std::string(dialog->Caption), "Terms of use");
    ASSERT_EQ(dialog->Memo1->Lines()->Count(), 1);
    EXPECT_EQ(dialog->Memo1->Lines()->Strings(0), kTermsOfUse);
    EXPECT_EQ(dialog->ClientWidth(), 398);
    EXPECT_EQ(dialog->ClientHeight(), 299);
    EXPECT_EQ(dialog->Memo1->Width(), 398);  // aligned to the top, across the client width
    EXPECT_EQ(dialog->Memo1->Height(), 265);
    EXPECT_TRUE(dialog->Memo1->WordWrap);
    EXPECT_EQ(std::string(dialog->BitBtn1->Caption), "OK");
    EXPECT_TRUE(dialog->BitBtn1->Default);
    EXPECT_EQ(dialog->BitBtn1->Left(), 168);
    EXPECT_EQ(dialog->BitBtn1->Top(), 271);
    EXPECT_FALSE(static_cast<QPushButton*>(dialog->BitBtn1->Widget())->icon().isNull());
}

TEST_F(TermsDialog, OkAndTheCloseBoxBothEndTheModalLoop) {
    testing::Soon([&] { static_cast<QPushButton*>(dialog->BitBtn1->Widget())->click(); });
    EXPECT_EQ(dialog->ShowModal(), vcl::mrOk);
    EXPECT_FALSE(dialog->Visible);
    testing::Soon([&] { dialog->Widget()->close(); });
    EXPECT_EQ(dialog->ShowModal(), vcl::mrCancel);
    EXPECT_FALSE(dialog->Visible);
    // Escape does nothing: there is no cancel button. Enter presses OK, the default button.
    testing::Soon([&] {
        QTest::keyClick(dialog->Widget(), Qt::Key_Escape);
        EXPECT_TRUE(dialog->Visible);
        QTest::keyClick(static_cast<QPushButton*>(dialog->BitBtn1->Widget()), Qt::Key_Return);
    });
    EXPECT_EQ(dialog->ShowModal(), vcl::mrOk);
}

TEST_F(TermsDialog, MemoHasTheFocusAndKeepsTypedTextBetweenShowings) {
    auto* memo = static_cast<QPlainTextEdit*>(dialog->Memo1->Widget());
    QWidget* focused = nullptr;
    testing::Soon([&] {
        focused = dialog->Widget()->focusWidget();
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, " Read on 15 December.");
        dialog->Widget()->close();
    });
    dialog->ShowModal();
    EXPECT_EQ(focused, memo);

    std::string seen;
    testing::Soon([&] {
        seen = memo->toPlainText().toStdString();
        dialog->Widget()->close();
    });
    dialog->ShowModal();
    EXPECT_EQ(seen, std::string(kTermsOfUse) + " Read on 15 December.");
}

}  // namespace
}  // namespace velkor::ui
