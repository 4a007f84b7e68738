// Message boxes without a person in front of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reader/ui/message_box.h"

// Automated runs answer a question with its default button, so a question that keeps a
// user's work by default (Yes) and one that does not (No) both stay safe unattended.
TEST(MessageBoxUnattended, AnswersWithTheDefaultButton) {
    setenv("QUORVANE_NO_MODAL", "1", 1);
    EXPECT_EQ(DoMessageBox("Keep?", MB_YESNO | MB_ICONQUESTION, nullptr), IDYES);
    EXPECT_EQ(DoMessageBox("Export?", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, nullptr), IDNO);
    EXPECT_EQ(DoMessageBox("Note", MB_OK | MB_DEFBUTTON2, nullptr), IDOK);
    unsetenv("QUORVANE_NO_MODAL");
}
