"""A text field in a window of another X client, as an order window beside the program would
be. Whatever the field holds is written to the file named by the first argument on every change.
Runs under the system's python3 with tkinter: textfield.py OUT TITLE GEOMETRY"""
import os
import sys
import tkinter as tk

out, title, geometry = sys.argv[1], sys.argv[2], sys.argv[3]
root = tk.Tk()
root.title(title)
root.geometry(geometry)
text = tk.StringVar()


def changed(*_):
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text.get())
    os.replace(out + ".tmp", out)


text.trace_add("write", changed)
changed()
field = tk.Entry(root, textvariable=text, width=60)
field.pack(fill="both", expand=True)
field.focus_set()
root.mainloop()
