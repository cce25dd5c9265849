// dux-icon-png ICON.ico ICON.png: the program's icon as a PNG (its largest
// picture), for the desktop's menus and the windows of the Linux program.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: dux-icon-png ICON.ico ICON.png\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!icon || !gdk_pixbuf_save(icon, argv[2], "png", &error, nullptr)) {
    fprintf(stderr, "dux-icon-png: %s\n", error ? error->message : "failed");
    return 1;
  }
  return 0;
}
