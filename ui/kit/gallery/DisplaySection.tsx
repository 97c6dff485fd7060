// Alerts, badges, cards, state cards, avatars, the copy button and a toast.
import {
  Alert,
  Avatar,
  Badge,
  Button,
  Card,
  CopyIconButton,
  EmptyState,
  Flex,
  Section,
  Spinner,
  StateCard,
  Text,
  useToast,
} from '../src';

export function DisplaySection() {
  const toast = useToast();
  return (
    <section>
      <h2>Display</h2>
      <div className="gallery-grid">
        <Alert tone="danger" title="Sign-in failed">
          The user name or password is wrong.
        </Alert>
        <Alert tone="success">Saved.</Alert>
        <Card v="surface" size={3}>
          <Flex g={2} a="c">
            <Avatar fallback="AL" size={3} />
            <Text fw={650}>Ada Lovelace</Text>
            <Badge tone="primary" size={1}>
              You
            </Badge>
            <Badge tone="warning" v="outline">
              Beta
            </Badge>
            <Spinner size={3} />
          </Flex>
        </Card>
        <Section p={3} sectionOpacity={0.72}>
          <Text tone="muted">Section at 72%</Text>
        </Section>
        <StateCard
          tone="warning"
          title="No microphone"
          description="Connect one and retry."
          action={<Button size={2}>Retry</Button>}
        />
        <EmptyState compact />
      </div>
      <Flex g={2} a="c" mt={3}>
        <CopyIconButton text="copied text" testId="copy-button" />
        <Button
          testId="toast-button"
          onClick={() => toast.success({ title: 'Key saved', message: 'The key is stored.', closeButton: true })}
        >
          Show toast
        </Button>
      </Flex>
    </section>
  );
}
