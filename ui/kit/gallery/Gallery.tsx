// The gallery's sections: controls and display components, placement fixtures, floating and
// modal components.
import { KitRootProvider } from '../src';
import { DisplaySection } from './DisplaySection';
import { FloatingSection } from './FloatingSection';
import { FormSection } from './FormSection';
import { PlacementSection } from './PlacementSection';

export function Gallery() {
  return (
    <KitRootProvider mode="dark" locale="en" toastPosition="top-right" testId="kit">
      <main className="gallery">
        <h1>Velmora UI</h1>
        <FormSection />
        <DisplaySection />
        <FloatingSection />
        <PlacementSection />
      </main>
    </KitRootProvider>
  );
}
