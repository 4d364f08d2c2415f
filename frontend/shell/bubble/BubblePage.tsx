/** The floating window's page. It draws nothing yet; the orb arrives with the floating window. */
export function BubblePage() {
  return <div data-testid="bubble-page" style={{ width: '100vw', height: '100vh', background: 'transparent' }} />;
}
