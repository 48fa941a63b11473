// The name to post under, or to race under, as the board counts it: at most 20 characters, each
// a Unicode code point once composed. More are refused as they are typed or pasted, and the
// field's note says so.
export const NAME_MAX = 20;

// The name cut to what the board takes, and whether anything was cut.
export function nameCut(text) {
  const chars = [...text.normalize("NFC")];
  return { name: chars.length > NAME_MAX ? chars.slice(0, NAME_MAX).join("") : text, cut: chars.length > NAME_MAX };
}

for (const [fieldId, noteId] of [["post-name", "post-note"], ["racer-name", "racer-note"]]) {
  const field = document.getElementById(fieldId);
  const note = document.getElementById(noteId);
  field.addEventListener("input", () => {
    const { name, cut } = nameCut(field.value);
    if (cut) {
      field.value = name;
      note.textContent = `A name holds ${NAME_MAX} characters at most: the rest was left out.`;
    } else if ([...field.value.normalize("NFC")].length < NAME_MAX) {
      note.textContent = "";
    }
  });
}
