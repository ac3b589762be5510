// Message boxes as modal dialogs: the title, the icon of the MB_ICON* flag,
// the text, the buttons of the MB_* type with the default button of
// MB_DEFBUTTONn, owned by the program's window. The answer is the IDxx of the
// button pressed. Closing the dialog (Escape, the close box) answers Cancel
// where the box has it and OK on an OK box; boxes without either cannot be
// closed that way, as on Windows.
#include "platform/backend/gtk/gtk_internal.h"

#include <vector>

namespace backend::gtk {

namespace {

struct Button {
    int id;
    const char* label;
};

std::vector<Button> ButtonsOf(UINT type) {
    static const Button kOk{IDOK, "_OK"}, kCancel{IDCANCEL, "_Cancel"}, kAbort{IDABORT, "_Abort"},
        kRetry{IDRETRY, "_Retry"}, kIgnore{IDIGNORE, "_Ignore"}, kYes{IDYES, "_Yes"},
        kNo{IDNO, "_No"}, kTryAgain{IDTRYAGAIN, "_Try Again"}, kContinue{IDCONTINUE, "C_ontinue"};
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {kOk, kCancel};
    case MB_ABORTRETRYIGNORE:
        return {kAbort, kRetry, kIgnore};
    case MB_YESNOCANCEL:
        return {kYes, kNo, kCancel};
    case MB_YESNO:
        return {kYes, kNo};
    case MB_RETRYCANCEL:
        return {kRetry, kCancel};
    case MB_CANCELTRYCONTINUE:
        return {kCancel, kTryAgain, kContinue};
    default:
        return {kOk};
    }
}

const char* IconNameOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return "dialog-error";
    case MB_ICONWARNING:
        return "dialog-warning";
    case MB_ICONINFORMATION:
        return "dialog-information";
    case MB_ICONQUESTION:
        return "dialog-question";
    default:
        return nullptr;
    }
}

} // namespace

std::string ToUtf8(const char* text, int length) {
    std::string out;
    if (text == nullptr)
        return out;
    for (int i = 0; length < 0 ? text[i] != '\0' : i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int RunMessageDialog(const MessageBoxRequest& request, GtkWindow* parent) {
    const std::vector<Button> buttons = ButtonsOf(request.type);
    size_t defaultIndex = (request.type & MB_DEFMASK) >> 8;
    int defaultId = buttons[defaultIndex < buttons.size() ? defaultIndex : 0].id;
    int closeAnswer = 0;
    for (const Button& b : buttons)
        if (b.id == IDCANCEL)
            closeAnswer = IDCANCEL;
    if (closeAnswer == 0 && buttons.size() == 1)
        closeAnswer = IDOK;

    GtkWidget* dialog = gtk_dialog_new();
    std::string title = ToUtf8(request.title);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    }
    gtk_window_set_deletable(GTK_WINDOW(dialog), closeAnswer != 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 16);
    if (const char* icon = IconNameOf(request.type)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
    std::string text = ToUtf8(request.text);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE,
                       0);
    for (const Button& b : buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultId);
    gtk_widget_show_all(dialog);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultId))
        gtk_widget_grab_focus(button);

    int answer = 0;
    while (answer == 0) {
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (response > 0)
            answer = response;
        else if (closeAnswer != 0)
            answer = closeAnswer;
        else if (response == GTK_RESPONSE_NONE) // the dialog went away by itself
            answer = defaultId;
    }
    gtk_widget_destroy(dialog);
    // Let the dialog go from the screen before the program goes on.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
    return answer;
}

} // namespace backend::gtk
