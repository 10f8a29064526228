// A catalogue dropped on the program on Windows: Explorer starts it with that one path, in a
// console of its own, where the usage screen alone would leave the user with nothing.
#pragma once

// When the one argument is a catalogue dropped on the program (on Windows, on a console of the
// program's own), the table to convert it to; otherwise nullptr, and the usage screen is shown as
// for any other count. From a shell or redirected, and on every other host, it is nullptr.
const char* droppedCatalogueTable();

// The table beside a catalogue: the path with the extension of its last part (from its last dot)
// replaced by .DBF, or .DBF added when it has none. The text is in a buffer of this file's own;
// nullptr when the path is longer than any Windows command text can hand over.
const char* tableBeside(const char* catalogue);
