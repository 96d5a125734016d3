// The standard dialogs through their builtins, each answered by the
// window system's scripted responder (or by its fallback when no answer
// waits): the builtin's result, what the dialog was shown with, the
// settings a printer dialog leaves, and the refusals of bad arguments and
// texts too long for the dialogs' buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/messages.h"
#include "frontend/standard_dialogs.h"
#include "frontend/widgets/widget_core.h"
#include "frontend/widgets/widget_records.h"
#include "graphics/devices/system_printer_device.h"
#include "platform/dialog_boxes.h"
#include "platform/dialogs_clipboard.h"
#include "tests/unit/support/engine_test_support.h"

namespace {

struct Answer {
    ResponseKind kind;
    int32_t answer;
    const char* text;
};

class StandardDialogsTest : public engine_test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        clear_responses();
        clear_interactions();
    }
    void TearDown() override {
        destroy_all_top_levels(1);
        clear_responses();
        clear_interactions();
        SessionTest::TearDown();
    }
    const Interaction* last_of(InteractionKind kind) {
        const auto& all = recorded_interactions();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
};

TEST_F(StandardDialogsTest, EachDialogGivesTheResultOfItsAnswer) {
    struct Case {
        const char* line;
        std::vector<Answer> answers;
        const char* printed;
    };
    const std::vector<Case> cases = {
        // File selection: the path and its folder; cancelled, both empty.
        {"print, dialog_pickfile(get_path=p, /read) + '|' + p", {{RESPOND_OPEN_FILE, 1, "/data/run/a.dat"}},
         "/data/run/a.dat|/data/run/\n"},
        {"print, '[' + dialog_pickfile(get_path=p) + '|' + p + ']'", {}, "[|]\n"},
        {"print, dialog_pickfile(/write, file='out.txt')", {{RESPOND_SAVE_FILE, 1, "/tmp/out.txt"}},
         "/tmp/out.txt\n"},
        // An answer for the other kind of file dialog leaves this one cancelled.
        {"print, '[' + dialog_pickfile(/write) + ']'", {{RESPOND_OPEN_FILE, 1, "/tmp/x"}}, "[]\n"},
        // Messages: the pressed button's name.
        {"print, dialog_message('Careful')", {}, "OK\n"},
        {"print, dialog_message('Careful', /cancel)", {{RESPOND_MESSAGE_BOX, IDCANCEL, nullptr}}, "Cancel\n"},
        {"print, dialog_message(['Go', 'on?'], /question)", {}, "Yes\n"},
        // Without an answer the default button is pressed: here cancel.
        {"print, dialog_message('Go?', /question, /cancel, /default_cancel)", {}, "Cancel\n"},
        {"print, dialog_message('Go?', /question, /default_no)", {}, "No\n"},
        {"print, dialog_message('Go?', /question, /cancel, /default_cancel)", {{RESPOND_MESSAGE_BOX, IDNO, nullptr}},
         "No\n"},
        {"print, dialog_message('Bad', /error)", {{RESPOND_MESSAGE_BOX, IDOK, nullptr}}, "OK\n"},
        // An answer that names no button gives the empty string.
        {"print, '[' + dialog_message('Odd') + ']'", {{RESPOND_MESSAGE_BOX, 99, nullptr}}, "[]\n"},
        // Printer set-up and copies: 1 accepted, 0 not.
        {"print, dialog_printersetup()", {{RESPOND_PRINT, 1, nullptr}}, "           1\n"},
        {"print, dialog_printersetup()", {}, "           0\n"},
        {"print, dialog_printersetup()", {{RESPOND_PRINT, 1, "file"}, {RESPOND_SAVE_FILE, 0, nullptr}},
         "           0\n"},
        {"print, dialog_printjob()", {{RESPOND_DIALOG, IDOK, "3"}}, "           1\n"},
        {"print, dialog_printjob()", {{RESPOND_DIALOG, IDCANCEL, nullptr}}, "           0\n"},
        // Not a number, 0 and 1000 copies: the box stays open (0 ends it
        // as cancelled), and nothing answers it any more.
        {"print, dialog_printjob()", {{RESPOND_DIALOG, IDOK, "three"}}, "           0\n"},
        {"print, dialog_printjob()", {{RESPOND_DIALOG, IDOK, "0"}}, "           0\n"},
        {"print, dialog_printjob()", {{RESPOND_DIALOG, IDOK, "1000"}}, "           0\n"},
        // Without any answer (no screen) the copies box ends cancelled.
        {"print, dialog_printjob()", {}, "           0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_responses();
        for (const Answer& a : c.answers) respond(a.kind, a.answer, a.text);
        int32_t code = 0;
        EXPECT_EQ(run({c.line}, &code), c.printed);
        EXPECT_EQ(code, 0);
    }
}

TEST_F(StandardDialogsTest, DialogsAreShownWithTheirTitlesButtonsAndIcons) {
    run({"x = dialog_pickfile(/read, /write, title='Data')"});
    const Interaction* file = last_of(INTERACTION_FILE_DIALOG);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->text, "Data for Reading for Writing");
    EXPECT_EQ(file->flags, RESPOND_SAVE_FILE);   // the save dialog
    EXPECT_EQ(file->caption, "*.*");

    run({"x = dialog_pickfile()"});
    EXPECT_EQ(last_of(INTERACTION_FILE_DIALOG)->text, "Please Select a File");
    EXPECT_EQ(last_of(INTERACTION_FILE_DIALOG)->flags, RESPOND_OPEN_FILE);

    struct Box {
        const char* line;
        uint32_t flags;
        const char* caption;
        const char* text;
    };
    const Box boxes[] = {
        {"x = dialog_message(['one', 'two'])", MB_ICONEXCLAMATION, "Warning", "one\ntwo"},
        {"x = dialog_message('q', /question, /cancel, /default_cancel)", MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON3,
         "Question", "q"},
        {"x = dialog_message('q', /question, /default_no)", MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2, "Question",
         "q"},
        // The second-button default is for questions only.
        {"x = dialog_message('i', /information, /default_no)", MB_ICONINFORMATION, "Information", "i"},
        {"x = dialog_message('e', /error, /cancel, /default_cancel, title='Stop')",
         MB_ICONSTOP | MB_OKCANCEL | MB_DEFBUTTON2, "Stop", "e"},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.line);
        run({b.line});
        const Interaction* box = last_of(INTERACTION_MESSAGE_BOX);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(box->flags), b.flags);
        EXPECT_EQ(box->caption, b.caption);
        EXPECT_EQ(box->text, b.text);
    }
}

TEST_F(StandardDialogsTest, PrinterDialogsChangeThePrinterSettings) {
    respond(RESPOND_DIALOG, IDOK, "7");
    EXPECT_EQ(run({"print, dialog_printjob()"}), "           1\n");
    EXPECT_EQ(device_mode_copies(printer_device_mode()), 7);

    // Printing to a file: the page goes into the file the save dialog names.
    respond(RESPOND_PRINT, 1, "file");
    respond(RESPOND_SAVE_FILE, 1, "/tmp/oriel_dialog_page.ps");
    EXPECT_EQ(run({"print, dialog_printersetup()"}), "           1\n");
    EXPECT_EQ(default_printer_settings()->output_file, "/tmp/oriel_dialog_page.ps");
    EXPECT_NE(default_printer_settings()->dc, 0u);
    // The copies stay what they were.
    EXPECT_EQ(device_mode_copies(printer_device_mode()), 7);
    respond(RESPOND_PRINT, 1, nullptr);
    EXPECT_EQ(run({"print, dialog_printersetup()"}), "           1\n");
    EXPECT_EQ(default_printer_settings()->output_file, "");
    EXPECT_EQ(device_names_printer(printer_device_names(), 65), DEFAULT_PRINTER_NAME);

    // The copies box shows the printer's name.
    bool shown = false;
    for (const Interaction& i : recorded_interactions()) shown |= i.kind == INTERACTION_DIALOG;
    EXPECT_TRUE(shown);
    respond(RESPOND_DIALOG, IDOK, "1");
    run({"x = dialog_printjob()"});
    EXPECT_EQ(device_mode_copies(printer_device_mode()), 1);
}

TEST_F(StandardDialogsTest, BadArgumentsAndLongTextsAreRefused) {
    run({"base = widget_base()", "o = obj_new()", "st = {GRPRINTER, a: 0}", "st2 = {GRDIALOG, b: 0}",
         "p = obj_new('GRPRINTER')", "d = obj_new('GRDIALOG')", "long = string(replicate(65b, 256))"});
    struct Case {
        const char* line;
        int32_t code;
    };
    const Case cases[] = {
        {"x = dialog_message(5)", MC_MUST_BE_STRING},
        {"x = dialog_message('a', dialog_parent=98765)", MC_INVALID_WIDGET_ID},
        {"x = dialog_pickfile(dialog_parent=98765)", MC_INVALID_WIDGET_ID},
        {"x = dialog_printersetup(5)", MC_MUST_BE_OBJECT},
        {"x = dialog_printersetup([p, p])", MC_MUST_BE_SCALAR},
        {"x = dialog_printjob(d)", MC_WRONG_OBJECT_CLASS},
        {"x = dialog_object(p)", MC_WRONG_OBJECT_CLASS},
        {"x = dialog_object(o)", MC_MUST_BE_OBJECT},
        {"x = dialog_object(obj_new())", MC_MUST_BE_OBJECT},
        {"widget_message, base, 'text'", MC_WIDGET_MESSAGE},
        {"x = widget_message(base, 'text')", MC_WIDGET_MESSAGE},
        {"widget_message, 98765, 'text'", MC_INVALID_WIDGET_ID},
        {"widget_message, base, 5", MC_MUST_BE_STRING},
        // Beyond the dialogs' buffers: refused, never written past them.
        {"x = dialog_pickfile(file=long)", MC_STRING_TOO_LONG},
        {"x = dialog_pickfile(path=long)", MC_STRING_TOO_LONG},
        {"x = dialog_pickfile(title=long)", MC_STRING_TOO_LONG},
        {"x = dialog_message('m', title=long)", MC_STRING_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int32_t code = 0;
        run({c.line}, &code);
        EXPECT_EQ(code, c.code);
    }
    // Exactly 255 characters fit.
    int32_t code = 0;
    run({"x = dialog_pickfile(file=strmid(long, 1, 255), path=strmid(long, 1, 255), title=strmid(long, 1, 255))"}, &code);
    EXPECT_EQ(code, 0);
    // A filter is cut to 126 characters.
    run({"x = dialog_pickfile(filter=long)"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(last_of(INTERACTION_FILE_DIALOG)->caption, std::string(DIALOG_FILTER_LIMIT, 'A'));
}

TEST_F(StandardDialogsTest, ObjectDialogsComposeTheirTextAndPrinterObjectsGetTheirDialogs) {
    run({"st = {GRPRINTER, a: 0}", "st2 = {GRDIALOG, b: 0}", "p = obj_new('GRPRINTER')", "d = obj_new('GRDIALOG')"});
    respond(RESPOND_PRINT, 1, nullptr);
    EXPECT_EQ(run({"print, dialog_printersetup(p)"}), "           1\n");
    respond(RESPOND_DIALOG, IDOK, "2");
    EXPECT_EQ(run({"print, dialog_printjob(p)"}), "           1\n");
    EXPECT_EQ(device_mode_copies(printer_device_mode()), 2);

    respond(RESPOND_MESSAGE_BOX, IDCANCEL, nullptr);
    EXPECT_EQ(run({"r = dialog_object(d, title='Title', message='Body', detail='More')", "help, r", "print, r"}),
              "R               INT       =        2\n       2\n");
    EXPECT_EQ(last_of(INTERACTION_MESSAGE_BOX)->text, "Title\nBody\nMore");
    // The object is free again once its dialog is over.
    EXPECT_EQ(run({"print, dialog_object(d)"}), "       1\n");
    // A text beyond the buffer is cut to 1023 characters.
    run({"x = dialog_object(d, title=string(replicate(66b, 1000)), message=string(replicate(67b, 100)))"});
    EXPECT_EQ(last_of(INTERACTION_MESSAGE_BOX)->text.size(), static_cast<size_t>(OBJECT_DIALOG_TEXT_LIMIT));
}

TEST(WidgetValueRecords, ComeZeroedFromPoolsAndGoBack) {
    std::vector<VariableRecord*> records;
    for (int i = 0; i < 45; ++i) {
        VariableRecord* v = new_widget_value_record();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, TYPE_UNDEFINED);
        v->type = TYPE_INT32;
        v->value.int32_value = i;
        records.push_back(v);
    }
    VariableRecord* last = records.back();
    free_widget_value_record(&records.back());
    EXPECT_EQ(records.back(), nullptr);
    free_widget_value_record(&records.back());   // an empty holder does nothing
    EXPECT_EQ(new_widget_value_record(), last);
    EXPECT_EQ(last->type, TYPE_UNDEFINED);
    records.back() = last;
    for (VariableRecord*& v : records) free_widget_value_record(&v);
}

}  // namespace
