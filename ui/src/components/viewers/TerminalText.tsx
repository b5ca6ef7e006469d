import { memo, useMemo } from "react";
import { renderTerminalText } from "../../lib/terminal-text";

// Terminal output as React text nodes: colours become styled spans, nothing becomes markup.
function TerminalTextView({ text }: { text: string }) {
  const segments = useMemo(() => renderTerminalText(text), [text]);
  return segments.map((segment, index) =>
    segment.style.color || segment.style.backgroundColor || segment.style.fontWeight ? (
      <span key={index} style={segment.style}>{segment.text}</span>
    ) : (
      segment.text
    ),
  );
}

export const TerminalText = memo(TerminalTextView);
