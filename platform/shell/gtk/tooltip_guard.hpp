// Keeps the web engine's own tooltip (an element's title, which GTK shows in a window of its own
// above the page) from coming back after a press, over what the press opened.
#pragma once

#include <webkit2/webkit2.h>

namespace parlune::shell::gtk {

// From a button or key press in `view` on, no tooltip shows until the engine next reports that
// its tooltip changed (turned off, or on again: the page answered the pointer anew).
//
// GTK hides the tooltip at a press, but shows it again at the pointer's next small move inside
// the element, with the text the engine last reported. The engine reports a new text only once
// the page has answered that move: a trigger whose title the page dropped because its menu
// opened still had its old tooltip shown over the menu's first item for as long as the page was
// busy, and that window took the click meant for the item. The cost: moving straight from one
// titled element to another after a press shows the second one's tooltip only once the pointer
// has passed over a place without one.
void guard_tooltips(WebKitWebView* view);

}  // namespace parlune::shell::gtk
