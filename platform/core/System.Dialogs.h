#pragma once
// The questions the system asks its user, as a message box does: a caption, a text, the buttons and the
// one that Enter presses. The shell answers them with a window; tests and command-line programs answer
// them directly.

#include <string>

enum class TMessageButtons : unsigned char { YesNo, YesNoCancel };
enum class TMessageIcon : unsigned char { Information, Warning, Error };
enum class TMessageAnswer : unsigned char { Yes, No, Cancel };

struct TMessageQuestion {
    std::string Caption;
    std::string Text;
    TMessageButtons Buttons = TMessageButtons::YesNo;
    TMessageIcon Icon = TMessageIcon::Warning;
    TMessageAnswer Default = TMessageAnswer::Yes;
};

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Blocks until the user answers. No lock of the asker may be held: the answer can take minutes.
    virtual TMessageAnswer Ask(const TMessageQuestion& Question) = 0;
};
