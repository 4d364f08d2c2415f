/** A text with one paragraph per line; an empty line keeps its height. */
export function Paragraphs({ text }: { text: string }) {
  return (
    <>
      {text.split('\n').map((line, i) => (
        <p key={i}>{line === '' ? '\u00a0' : line}</p>
      ))}
    </>
  );
}
