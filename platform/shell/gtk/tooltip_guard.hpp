// Keeps the web engine's own tooltip (an element's title, which GTK shows in a window of its own
// above the page) from coming back after a press, over what the press opened.
#pragma once

#include <webkit2/webkit2.h>

namespace parlune::shell::gtk {

// From a button or key press in `view` on, no tooltip shows until the engine next reports that
// its tooltip went off, or that it came on once the pointer has moved since the press (the page
// answered the pointer anew).
//
// GTK hides the tooltip at a press, but shows it again at the pointer's next small move inside
// the element, with the text the engine last reported, and the engine reports a new text only
// once the page has answered that move. A trigger whose title the page drops while its menu is
// open would have its old tooltip shown over the menu for as long as the page is busy, and that
// window would take the click meant for the menu's item. The engine answers the pointer's moves
// in their turn, and a move onto the trigger just before the press may be answered only after
// GTK took the press: a tooltip that comes on before the pointer moved again is the pressed
// element's own, and does not end the hold. The cost: moving straight from one titled element to
// another after a press shows the second one's tooltip only once the pointer has passed over a
// place without one.
void guard_tooltips(WebKitWebView* view);

}  // namespace parlune::shell::gtk
