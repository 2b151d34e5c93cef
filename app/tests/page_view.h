#pragma once
// The window suites reach the page through the one toplevel that holds a web
// view: the program's "main" window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace sorvane {

inline WebKitWebView* page_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    if (!GTK_IS_BIN(l->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

}  // namespace sorvane
