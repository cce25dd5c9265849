// The pictures of every dialog for the documentation, with the texts the
// wizard puts into them for one sample device. The terminal renderer
// (dux-render-dialogs) and the desktop gallery (dux-gtk-gallery) draw the
// same pictures, each in its own way.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct DialogPicture {
  int templateId;
  const char* name;     // the picture's file name, without its extension
  std::string caption;  // empty: the template's
  std::vector<std::pair<int, std::string>> texts;
  int focus;  // control id; 0: the first tab stop
  int barPos, barHigh;
};

// In the order of the wizard.
std::vector<DialogPicture> DialogPictures();

// The PC's addresses in the address dialogs' list; the first is selected.
std::vector<std::string> PictureLocalAddresses();
